// The host's picture viewer and colour-grading looks (kx/dialog.h) as recorders: tests look at what
// was shown and graded and steer the looks' reads. HostRuntime::Reset clears both.
#pragma once
#include <kx/dialog.h>
#include <kx/values.h>

#include <string>
#include <vector>

namespace kxhost {

// Parameters of the colour-grading video post (VPLOOKS) that the looks library and interfaces
// read. Without a configuration the host's own looks apply.
enum : Int32 {
    LOOKS_DATA = 10001,       // string: the OCIO look list; own looks "neutral", "warm", "cool" or gains "r g b"
    LOOKS_STRENGTH = 10004,   // double: 0 leaves the image alone, 1 applies the whole look (1)
    LOOKS_CONFIG = 10005,     // path or string: the OCIO configuration (beside the document when relative)
    LOOKS_COLORSPACE = 10006, // string: the pixels' colour space (the configuration's scene_linear role)
};

// One bitmap the picture viewer was given, copied when it was shown: by showBitmap, or as an
// image of a render entry (entry set), committed.
struct ShownPicture {
    Int32 width = 0;
    Int32 height = 0;
    std::vector<float> rgba; // width x height pixels, four floats each
    std::string name;        // the entry's name for entry images
    BaseContainer info;
    bool entry = false;
    Int32 fps = 0, firstFrame = 0, lastFrame = 0;
    bool hasRenderData = false;
    HostTime time;           // the image's document time
    Int32 frame = 0;
    Int64 frameTime = 0;     // the bitmap's PICTUREVIEWER_FRAMETIME
};
// How often the viewer was opened.
Int32 PictureViewerOpenings();

// One applyLooks call.
struct LooksCall {
    Int32 width;
    Int32 height;
    Int64 count;
    Int32 frame;
    double strength;
    bool graded; // false when the call refused
};

// --- looking in ---
std::vector<ShownPicture> ShownPictures();
std::vector<LooksCall> LooksCalls();

// --- steering ---
void SetReadLooksFails(bool fails);
void SetReadStrengthFails(bool fails);

} // namespace kxhost
