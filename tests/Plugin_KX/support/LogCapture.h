// Records the core's log lines as the plug-in wrote them.
#pragma once
#include <lw/lwcore.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

class LogCapture final : public LWLogSink {
public:
    // After the core was reset: a reset drops every sink.
    void Attach() { LW_Log_AddSink(this); }
    ~LogCapture() override { LW_Log_RemoveSink(this); }

    void Output(int level, const char* text) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_lines.push_back({level, text ? text : ""});
    }
    struct Line {
        int level;
        std::string text;
    };
    std::vector<Line> Lines() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_lines;
    }
    std::vector<std::string> Texts() const
    {
        std::vector<std::string> out;
        for (const auto& l : Lines())
            out.push_back(l.text);
        return out;
    }
    // The texts that begin with prefix.
    std::vector<std::string> Starting(const std::string& prefix) const
    {
        std::vector<std::string> out;
        for (const auto& l : Lines())
            if (l.text.rfind(prefix, 0) == 0)
                out.push_back(l.text);
        return out;
    }
    bool Has(const std::string& text, int level = 0) const
    {
        auto lines = Lines();
        return std::any_of(lines.begin(), lines.end(),
                           [&](const Line& l) { return l.text == text && (level == 0 || l.level == level); });
    }
    // The lines of that level that contain part.
    size_t Count(int level, const std::string& part) const
    {
        size_t n = 0;
        for (const auto& l : Lines())
            n += l.level == level && l.text.find(part) != std::string::npos;
        return n;
    }
    // The internal consistency reports the core log received.

    size_t Assertions() const
    {
        size_t n = 0;
        for (const auto& l : Lines())
            n += l.text.find("Assertion failed at: ") != std::string::npos;
        return n;
    }
    void Clear()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_lines.clear();
    }

private:
    mutable std::mutex m_mutex;
    std::vector<Line> m_lines;
};
