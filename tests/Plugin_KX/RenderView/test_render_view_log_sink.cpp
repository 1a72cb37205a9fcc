// The RenderView's log sink: one for the process, kept across windows, holding the latest error
// or warning from any thread.
#include "RenderView/RenderView.h"

#include <lw/lwcore.h>

#include <QDate>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

TEST(RenderViewLogSink, KeepsTheLatestErrorOrWarningOnly)
{
    RenderViewLogSink* sink = RenderViewLogSink::Instance();
    sink->Clear();
    EXPECT_EQ(sink->Latest().level, RenderViewLogSink::kNoMessage);

    sink->Output(LW_LOG_ERROR, "<b>Texture</b> missing");
    LWLogMsg kept = sink->Latest();
    EXPECT_EQ(kept.level, 1);
    EXPECT_STREQ(kept.Text(), "Texture missing");
    EXPECT_EQ(kept.year, QDate::currentDate().year());
    EXPECT_GE(kept.month, 1);

    // Info and below never replace it; a warning does.
    for (int level : {3, 4, 5, 6})
        sink->Output(level, "chatter");
    EXPECT_STREQ(sink->Latest().Text(), "Texture missing");
    sink->Output(LW_LOG_WARNING, "slow");
    kept = sink->Latest();
    EXPECT_EQ(kept.level, 2);
    EXPECT_STREQ(kept.Text(), "slow");
    sink->Clear();
}

TEST(RenderViewLogSink, OutlivesItsWindowsAndIsSharedByThem)
{
    RenderViewLogSink* sink = RenderViewLogSink::Instance();
    sink->Clear();
    auto first = std::make_unique<RenderView>();
    EXPECT_EQ(first->GetLogSink(), sink);
    {
        RenderView second;
        EXPECT_EQ(second.GetLogSink(), sink);
    }
    first.reset();
    // A sink freed with its window would be called here after it is gone.
    LW_Log(LW_LOG_ERROR, "after the windows");
    EXPECT_STREQ(sink->Latest().Text(), "after the windows");

    // Registered once however many windows there were: one message, one store.
    RenderView third;
    LW_Log(LW_LOG_WARNING, "once");
    EXPECT_STREQ(sink->Latest().Text(), "once");
    sink->Clear();
}

TEST(RenderViewLogSink, RenderThreadsLogWhileTheWindowReads)
{
    RenderViewLogSink* sink = RenderViewLogSink::Instance();
    sink->Clear();
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            // Texts of changing length reallocate the kept copy.
            const std::string text(size_t(t) * 7 + 1, char('a' + t));
            while (!stop)
                sink->Output(1 + t % 2, text.c_str());
        });
    for (int i = 0; i < 2000; ++i) {
        const LWLogMsg m = sink->Latest();
        ASSERT_TRUE(m.level == RenderViewLogSink::kNoMessage || m.level == 1 || m.level == 2);
        const std::string text = m.Text();
        if (!text.empty()) {
            ASSERT_EQ(text.size() % 7, 1u);
            ASSERT_EQ(text.find_first_not_of(text[0]), std::string::npos);
        }
    }
    stop = true;
    for (auto& thread : threads)
        thread.join();
    sink->Clear();
}

} // namespace
