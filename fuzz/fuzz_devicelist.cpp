// The compute-device list parser: the device texts come from the core's stored preference file.
#include "Preferences.h"

#include <cstdlib>
#include <set>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    for (const auto& [ordinal, name] : ParseDeviceList(text)) {
        // Every entry names a check box the page can show.
        if (ordinal < 0 || ordinal > kMaxDeviceOrdinal)
            std::abort();
        if (name.find(',') != std::string::npos || name.find(':') != std::string::npos)
            std::abort();
        if (!name.empty() && (name.front() == ' ' || name.back() == ' '))
            std::abort();
    }
    return 0;
}
