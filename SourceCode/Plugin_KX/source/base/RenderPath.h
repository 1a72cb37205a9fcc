// The token context of output and texture paths at one frame of one document, and the expansion
// of "$" tokens in such paths.
#pragma once
#include <kx/renderpath.h>

#include <map>

struct HostStringLess {
    bool operator()(const HostString& a, const HostString& b) const;
};

// Complete tokens including their "$" -> replacement text, owned by the caller.
using RenderPathTokenMap = std::map<HostString, HostString, HostStringLess>;

// The host's render-path record comes first, so that the host's token expansion can read it.
class RenderPathContext : public RenderPathData {
public:
    // Not built from a document: no document, frame -1, empty texts.
    RenderPathContext() = default;
    RenderPathContext(HostDocument* document, HostRenderSettings* renderSettings, const BaseContainer* settings,
                      Int32 frame);

    Int32 GetFrame() const { return frame; }
    void SetFrame(Int32 f) { frame = f; }
    HostDocument* GetDocument() const { return document; }
    // The frame zero-padded to padding digits ("0007", "-003"); empty without a document.
    HostString FormatFrame(Int32 padding) const;

    HostString pass;          // the render pass being written
    HostString colorWorkflow; // "LW" or "Non-LW"
    HostString colorProfile;  // "sRGB", "Linear", "Disabled" or empty
};

// The path with the user tokens (in key order), then "$lwcolorworkflow", "$lwcolorprofile",
// "$pass" and "$userpass", then the host's own tokens replaced. A path without "$" comes back as
// it is.
HostString ExpandRenderPath(const RenderPathContext& context, const HostString& path,
                            const RenderPathTokenMap* userTokens);
