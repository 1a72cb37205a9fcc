// What one bake is asked to do, and where it reports its progress.
#pragma once
#include <kx/host.h>

#include "base/HostParams.h"

struct BakeOptions {
    BakeOptions() : confirm(IsInteractiveHost()), statusBar(IsInteractiveHost()) {}

    Int32 width = 512; // one tile
    Int32 height = 512;
    Int32 tileMode = 0; // 0 no tiling, else the core's tile mode
    Int32 uTiles = 1;
    Int32 vTiles = 1;
    HostString uvTagName;
    bool autoTiles = true;
    HostString outputFolder; // empty: the document's folder and "/tex/"
    Int32 frameMode = 0;     // 0 current frame, 1 document range, 2 custom range, 3 the second range
    Int32 frameFrom = 0;
    Int32 frameTo = 90;
    Int32 frameStep = 1;
    bool includeBeauty = true; // also a Main AOV named "Beauty"
    bool confirm;              // ask before several frames; Escape aborts after a question
    bool statusBar;            // progress in the host's status bar
};

class BakeProgressSink {
public:
    virtual ~BakeProgressSink() = default;
    virtual bool IsAborted() = 0;
    // A negative fraction hides the progress.
    virtual void SetProgress(double fraction, const HostString& text) = 0;
};
