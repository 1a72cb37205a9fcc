// Runs a piece of a test on a thread with a stack of the given size, as the host's render threads
// may have (1 MB on Windows), so that work taking stack space per node of a graph shows its limit.
#pragma once
#include <gtest/gtest.h>

#include <pthread.h>

#include <cstddef>
#include <functional>

inline void RunOnStackOf(size_t bytes, const std::function<void()>& work)
{
    pthread_attr_t attributes;
    ASSERT_EQ(pthread_attr_init(&attributes), 0);
    ASSERT_EQ(pthread_attr_setstacksize(&attributes, bytes), 0);
    pthread_t thread;
    const int made = pthread_create(
        &thread, &attributes,
        [](void* arg) -> void* {
            (*static_cast<const std::function<void()>*>(arg))();
            return nullptr;
        },
        const_cast<std::function<void()>*>(&work));
    pthread_attr_destroy(&attributes);
    ASSERT_EQ(made, 0);
    pthread_join(thread, nullptr);
}

#if defined(__SANITIZE_THREAD__)
// ThreadSanitizer's instrumentation makes frames larger than in the build that ships.
constexpr size_t kRenderThreadStack = size_t(2) << 20;
#else
constexpr size_t kRenderThreadStack = size_t(1) << 20;
#endif
