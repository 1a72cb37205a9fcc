// The proxy export: a scene saver that writes one core proxy file per frame of a range through
// the shared renderer, optionally with a Beauty image beside each, and can place a proxy object
// for the result and delete what it exported.
#pragma once
#include "base/CoreLock.h"

#include <kx/host.h>
#include <kx/thread.h>
#include <lw/lwprogress.h>
#include <lw/lwrender.h>

#include <atomic>

// Settings of the saver.
enum : Int32 {
    PROXYEXPORT_SCOPE = 2000,           // 0 the whole scene, 1 the selection with what lies below it
    PROXYEXPORT_GEOMETRY_SWITCH = 2001, // handed to every core geometry object of the export
    PROXYEXPORT_LIGHTS = 2002,          // include lights
    PROXYEXPORT_SHADERS = 2003,         // the core's save writes the shader networks
    PROXYEXPORT_PIVOT = 2004,           // 1: the exported objects' centre becomes the origin
    PROXYEXPORT_PLACE = 2005,           // place a proxy object for the file into the scene
    PROXYEXPORT_PREFIX = 2006,          // that object's name prefix
    PROXYEXPORT_DELETE = 2007,          // delete the exported objects (scope 1 only)
    PROXYEXPORT_BEAUTY = 2008,          // write the Beauty image beside each file
    PROXYEXPORT_UNIT = 2009,            // unit scale: the scene scale of the export
    PROXYEXPORT_RANGE = 3000,           // PROXYRANGE_*
    PROXYEXPORT_FIRST = 3001,           // custom range start (not written: 0)
    PROXYEXPORT_LAST = 3002,            // custom range end (not written: 90)
    PROXYEXPORT_STEP = 3003,            // custom range step (not written: 1)
};

enum : Int32 {
    PROXYRANGE_CURRENT = 0,
    PROXYRANGE_DOCUMENT = 1,
    PROXYRANGE_CUSTOM = 2,
    PROXYRANGE_SECOND = 3, // the document's second range
};

// The object-scan flags of the settings (the tracker's SELECT_* bits).
Int32 GetProxyExportScanFlags(const BaseContainer& settings);
// The file of a frame: "<$frame>" tokens of the file name replaced by the four-digit number, or
// the number appended before the suffix ("_" first when the name ends in a digit).
HostPath ProxyFrameFileName(const HostPath& path, Int32 frame);

class ProxyExporter final : public SceneSaverData, public LWProgressReporter, public LWAbortChecker {
public:
    bool Init(BaseContainer& settings) override;
    bool Message(BaseContainer& settings, Int32 type, void* data) override;
    bool GetDDescription(BaseContainer& settings, ParameterDescription& description, Int32& flags) override;
    bool GetDEnabling(const BaseContainer& settings, const DescriptionId& id, const HostVariant& value, Int32 flags,
                      const BaseContainer* itemDescription) override;
    Int32 Save(BaseContainer& settings, const HostPath& path, HostDocument* doc, Int32 flags) override;

    // One frame of the document copy into output; 0 or a FILERESULT_*. pivot null: no pivot.
    Int32 ExportFrame(const HostPath& output, HostDocument* copy, const HostString& exportFolder,
                      const BaseContainer& settings, Matrix* pivot, bool firstFrame, bool multi, bool dialogs,
                      bool progress, bool beauty);

    // Core callbacks, on any thread.
    void ReportProgress(const char* text, float percentage) override;
    bool IsAborted() override;

private:
    // The poll of a running frame: status bar refreshes and the Escape question. True when the
    // user aborted.
    bool PollRunningThread(HostThread& thread, Int64 token, bool dialogs, bool progress);

    std::atomic<bool> m_abort{false};
    std::atomic<HostThread*> m_runningThread{nullptr};
    HostString m_statusText; // under m_statusLock
    Int32 m_progress = 0;    // under m_statusLock
    CoreLock m_statusLock;
};
