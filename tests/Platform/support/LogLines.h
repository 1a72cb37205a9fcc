// A log sink that keeps the lines of one level holding a given text, for tests of what the core warns.
#pragma once

#include <lw/lwcore.h>

#include <mutex>
#include <string>
#include <vector>

namespace coretest {

class LogLines final : public LWLogSink {
public:
    LogLines(int level, std::string holding) : m_level(level), m_holding(std::move(holding)) { LW_Log_AddSink(this); }
    ~LogLines() override { LW_Log_RemoveSink(this); }
    void Output(int level, const char* text) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (level == m_level && std::string(text).find(m_holding) != std::string::npos)
            lines.emplace_back(text);
    }

    std::vector<std::string> lines;

private:
    const int m_level;
    const std::string m_holding;
    std::mutex m_mutex;
};

} // namespace coretest
