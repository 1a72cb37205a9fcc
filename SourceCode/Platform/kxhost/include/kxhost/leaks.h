// Start-up allocations of Qt and of the embedded interpreter that those libraries never free.
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#define KXHOST_LEAK_CHECKER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KXHOST_LEAK_CHECKER 1
#endif
#endif
#ifdef KXHOST_LEAK_CHECKER
#include <sanitizer/lsan_interface.h>
#endif

namespace kxhost {

// While one lives, what this thread allocates is not counted as leaked by the leak checker of a
// sanitizer build (elsewhere it does nothing). A process that ends with no leaked block at all
// never has to read its modules' debug information to match suppressions, which costs a sanitizer
// process seconds at its exit.
class StartupLeaksIgnored {
public:
#ifdef KXHOST_LEAK_CHECKER
    StartupLeaksIgnored() { __lsan_disable(); }
    ~StartupLeaksIgnored() { __lsan_enable(); }
#else
    StartupLeaksIgnored() {}
#endif
    StartupLeaksIgnored(const StartupLeaksIgnored&) = delete;
    StartupLeaksIgnored& operator=(const StartupLeaksIgnored&) = delete;
};

} // namespace kxhost
