// Output paths of Direct AOVs and of the Multi-Part file: the token expansion of path templates
// ("$filepath", "$filename", "$bakeid", "$pass" and the render-path tokens), the frame number and
// the extension; the readers of the host's output settings they use.
#pragma once
#include <kx/host.h>

class RenderPathContext;

constexpr const char* kDefaultAOVPathTemplate = "$filepath$filename_$pass";
constexpr const char* kBakeAOVPathTemplate = "$filepath$filename_$bakeid_$pass";
constexpr const char* kMultiPartPathTemplate = "$filepath$filename";

// Host render-settings parameters of the output.
enum : Int32 {
    RDATA_FRAMESEQUENCE = 5016, // 1: the current frame only
    RDATA_FRAMERATE = 5020,
    RDATA_NAMEFORMAT = 5035,
    RDATA_PATH = 5041,
    RDATA_SAVEIMAGE = 5076,
    RDATA_MULTIPASS_SAVEIMAGE = 5200,
    RDATA_MULTIPASS_FILENAME = 5206,
};

// Longest output path, in UTF-8 bytes, that the file writers accept.
constexpr Int64 kMaxAOVOutputPathBytes = 260;
// The host's frame rate for render data that names none.
constexpr Int32 kHostDefaultFrameRate = 30;

struct FrameNumberFormat {
    // The context's frame number zero-padded to digits.
    static HostString Format(const RenderPathContext& context, Int32 digits);
};

// Empty for a template that expands to nothing, or for a path over the limit when asked.
HostString ExpandAOVOutputPath(RenderPathContext& context, const HostString& pathTemplate, const HostString& folder,
                               const HostString& fileName, const HostString& extension, const HostString& passName,
                               const HostString& bakeId, bool addFrameNumber, const HostString& frameSeparator,
                               Int32 frameDigits, bool limitLength);
// The path of one output at the document's current frame; empty unless forced or the Direct
// switch is on and the renderer settings have AOVs on.
HostString BuildAOVOutputPath(HostRenderSettings* renderSettings, bool direct, const HostString& passName,
                              const HostString& pathTemplate, const HostString& extension, bool force);
// The Multi-Part file that holds every Direct AOV; empty when no AOV goes there.
HostString GetDirectAOVOutputPath(HostRenderSettings* renderSettings, bool force);
// The folder of the host's output path.
HostString ReadOutputPathSetting(HostRenderSettings* renderSettings);
void GetFrameNameFormat(HostRenderSettings* renderSettings, HostString& separator, Int32& digits);
