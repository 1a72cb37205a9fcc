// The host's stream of plug-in data in a document, held in memory; tests can make it fail.
#pragma once
#include <kx/plugins.h>

#include <vector>

namespace kxhost {

class MemoryDataStream final : public HostDataStream {
public:
    MemoryDataStream() = default;
    explicit MemoryDataStream(std::vector<Int32> values) : m_values(std::move(values)) {}

    bool ReadInt32(Int32& value) override
    {
        if (Exhausted() || m_read >= m_values.size())
            return false;
        ++m_operations;
        value = m_values[m_read++];
        return true;
    }
    bool WriteInt32(Int32 value) override
    {
        if (Exhausted())
            return false;
        ++m_operations;
        m_values.push_back(value);
        return true;
    }

    // Every read or write after the first n succeeds no more (a negative n never fails).
    void FailAfter(int n) { m_failAfter = n; }
    const std::vector<Int32>& Values() const { return m_values; }

private:
    bool Exhausted() const { return m_failAfter >= 0 && m_operations >= m_failAfter; }

    std::vector<Int32> m_values;
    size_t m_read = 0;
    int m_operations = 0;
    int m_failAfter = -1;
};

} // namespace kxhost
