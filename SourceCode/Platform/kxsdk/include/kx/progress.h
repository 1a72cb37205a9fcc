// The host's progress dialog: a modal window with a progress bar, a percent text and a cancel
// button, whose worker body runs on a host thread of its own while the window is open.
#pragma once
#include "kx/dialog.h"

#include <atomic>

class HostProgressDialog : public HostDialog {
public:
    // The window's gadgets.
    enum : Int32 {
        PROGRESS_BAR = 1000,
        PROGRESS_TEXT = 1001,
        PROGRESS_CANCEL = 1002,
    };

    // Opens the window modally (at x, y; -1 for the host's choice) and runs Run on a thread of its
    // own until it returns. True when the worker ran to its end, false when the user cancelled or
    // the window could not open.
    bool Open(Int32 x = -1, Int32 y = -1);

    // The worker body; thread is its own (kx::ThreadTestBreak tells a cancel).
    virtual void Run(HostThreadHandle* thread) = 0;
    virtual HostString GetTitle() = 0;

    // Written by the worker, shown by the window (clamped to 0..1).
    void SetProgress(double fraction);
    double GetProgress() const { return m_fraction.load(std::memory_order_relaxed); }
    // What the cancel button does: asks the worker's thread to break. Safe from any thread.
    void Cancel();
    bool WasCancelled() const { return m_cancelled.load(); }

    bool CreateLayout() override;
    bool Command(Int32 gadgetId, const BaseContainer& msg) override;

    // --- for the host ---
    // The worker's thread while it runs (null before and after).
    void HostSetWorker(HostThreadHandle* thread);
    // Brings the bar and the percent text up to the fraction; main thread.
    void HostUpdateDisplay();

private:
    std::atomic<double> m_fraction{0.0};
    std::atomic<bool> m_cancelled{false};
    std::atomic<HostThreadHandle*> m_worker{nullptr};
    Int32 m_shownPercent = -1;
};
