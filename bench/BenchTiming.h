// What the benchmarks that time two sides in one run share: the clock, the median of the
// iterations, and the one offscreen QApplication of the window benchmarks.
#pragma once
#include <QApplication>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace bench {

using Clock = std::chrono::steady_clock;

inline double Microseconds(Clock::time_point start)
{
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

inline double Median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

inline QApplication& QtApp()
{
    static int argc = 1;
    static char name[] = "lw_bench";
    static char* argv[] = {name, nullptr};
    if (!std::getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // Windows write their presets and preferences below the preset folder: one of this run,
    // removed at exit, so a run leaves nothing in the folder it was started from.
    static const struct PresetFolder {
        std::string path;
        PresetFolder()
        {
            if (std::getenv("LORVANE_PRESET_DIR"))
                return;
            char name[] = "/tmp/lw-bench-presets-XXXXXX";
            if (mkdtemp(name)) {
                path = name;
                setenv("LORVANE_PRESET_DIR", name, 1);
            }
        }
        ~PresetFolder()
        {
            std::error_code ec;
            if (!path.empty())
                std::filesystem::remove_all(path, ec);
        }
    } presets;
    static QApplication app(argc, argv);
    return app;
}

} // namespace bench
