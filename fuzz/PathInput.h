// The document state that the render-path tokens read, taken from a fuzzer's bytes: the
// document's file, the render settings' name, the current take and the frame.
#pragma once
#include "FuzzInput.h"

#include "base/RenderPath.h"

#include <kxhost/document.h>
#include <kxhost/runtime.h>

namespace fuzz {

// A fresh host with the active document set up from the input.
inline RenderPathContext MakePathContext(Bytes& in)
{
    kxhost::HostRuntime& host = kxhost::Runtime();
    host.Reset();
    kx::AttachHost(host.Table());
    kxhost::Document& doc = host.ActiveDocument();
    const uint8_t flags = in.Byte();
    doc.SetFilePath(in.Text());
    doc.SetName(HostText(in.Text()));
    kxhost::RenderSettings* rs = doc.RenderSettingsElement();
    rs->SetName(HostText(in.Text()));
    const std::string takeName = in.Text();
    if ((flags & 1) && doc.Takes())
        doc.Takes()->SetCurrentTake(doc.Takes()->AddTake(takeName));
    RenderPathContext context(&doc, rs, rs->GetDataInstance(), in.I32());
    context.passName = HostText(in.Text());
    context.userPassName = HostText(in.Text());
    context.forceMaxDigits = (flags & 2) != 0;
    return context;
}

} // namespace fuzz
