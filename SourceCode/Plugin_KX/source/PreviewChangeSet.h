// What changed between two passes of a preview owner (interactive sessions, material previews)
// that the object tracker does not see: materials, document and render settings, the view, the
// camera, the selection, time-dependent content and the interactive options. Only change counters,
// checksums and hashes of fixed records are compared, never scene content.
#pragma once
#include "IPRSessions.h"
#include "SceneCommon.h"
#include "SceneWalker.h"

#include <kx/host.h>

#include <cstdint>
#include <string>

struct ColorSettings;
class HostView;

// Walks the document once, counting and hashing only; keeps the values of the walk before.
class PreviewScanWalker : public SceneWalker {
public:
    void Begin(HostDocument* doc) override;
    void End(HostDocument* doc) override { (void)doc; }
    void Enter(HostObject* object, WalkContext context, int32_t& mask) override;
    // Zeroes the current and previous values and the flags (a restarted session).
    void ClearCounters();

    int64_t changeSum = 0;
    int64_t previousChangeSum = 0;
    int64_t objectCount = 0;
    int64_t previousObjectCount = 0;
    uint64_t identityHash = 0;
    uint64_t previousIdentityHash = 0;
    uint8_t animated = 0;
    uint8_t viewDependent = 0;
    uint8_t cameraMapped = 0;
    uint8_t special = 0;
};

class PreviewChangeSet {
public:
    // Change flags by byte; Describe's text is the name with a leading blank (none for MatC).
    enum Flag : int {
        MatC,        // material change sum
        MatT,        // time changed and a material evaluates per frame
        Doc,         // document change sum
        RObj,        // top-object change sum
        CamPl,       // view value
        DocP,        // frame rate, colour settings, unit, unit scale, default object colour
        BD,          // view change checksum
        Cam,         // another camera object
        CamPrm,      // camera state hash
        RD,          // render-data checksum
        OChk,        // the content walk's sums
        Sel,         // selection text
        ROvr,        // interactive options
        Scl,         // scene scale
        TimeChanged, // document time (no text)
        VDep,        // an enabled view-dependent object
        CMap,        // an enabled object with camera mapping
        Spec,        // an enabled object of type 1018791 or 1036557
        IAni,        // time changed and an enabled object has animated content
        LM,          // renderer setting 20918
        IM,          // AOV-material sum
        MO,          // material-override checksum
        FlagCount
    };

    PreviewChangeSet() { Reset(*this); }

    bool Has(Flag flag) const { return flags[flag] != 0; }
    bool Any() const;

    // Fills the flags and replaces the snapshot. document is never null; view and camera may be.
    static void Detect(PreviewChangeSet& set, HostDocument* document, const ColorSettings& colorSettings,
                       HostView* view, HostObject* camera, double viewValue, const IprOptions& options, bool walk);
    // Appends the texts of the set flags (bytes 0-12, 15-18, 13, 19-21).
    static void Describe(const PreviewChangeSet& set, std::string& text);
    // Clears flags and counters and sets the defaults of a document without settings.
    static void Reset(PreviewChangeSet& set);

    uint8_t flags[FlagCount] = {};

    // The snapshot of the previous detection.
    HostObject* camera = nullptr; // not owned; compared by address only
    IprOptions options;
    int32_t documentChangeSum = 0;
    int32_t viewChecksum = 0;
    int32_t cameraStateHash = 0;
    int64_t materialChangeSum = 0;
    int64_t aovMaterialSum = 0;
    int64_t materialOverrideChecksum = 0;
    double viewValue = 0.0;
    double timeNumerator = 0.0;
    double timeDenominator = 1.0;
    int32_t frameRate = 30;
    int32_t colorSettingsHash = 0;
    int32_t documentUnit = 3;
    double unitScale = 1.0;
    double defaultObjectColor[3] = {0.35, 0.38, 0.41};
    SceneScale sceneScale;
    int32_t renderDataChecksum = 0;
    int32_t topObjectChangeSum = 0;
    int32_t lightMode = 0; // renderer setting 20918
    std::string selectionText;

    PreviewScanWalker walker;
};

// The per-session state block of preview renderers is the change set.
using SessionStateBlock = PreviewChangeSet;

// --- checksums and sums (32-bit sums wrap) ---
struct RenderSizeSettings {
    uint32_t outputWidth;
    uint32_t outputHeight;
    uint32_t renderWidth;
    uint32_t renderHeight;
    int32_t regionX;
    int32_t regionY;
    int32_t regionWidth;
    int32_t regionHeight;
    double pixelAspect;
    uint8_t fieldRendering;     // 5036
    uint8_t fieldRenderingOdd;  // 5036 and 5038
    uint8_t saveRenderedImage;  // 5202
    char customText[256];       // custom data 28507
    uint8_t regionSwitch;       // 7004
};

struct OutputSettings {
    int32_t format;        // 5033
    int32_t formatOption;  // 5035
    int32_t depth;         // 5077
    uint8_t alpha;         // 5076
    char path[256];        // 5041
    uint8_t multipass;     // 5200
    char multipassPath[256]; // 5206
    uint8_t listEntryEnabled; // the list entry whose value 1000 is 12
    int32_t frameMode;     // 5016
    double frameFrom;      // 5017
    double frameTo;        // 5018
};

// Both records are zero-filled before they are read, padding included, so they hash whole.
void ReadRenderSizeSettings(RenderSizeSettings& out, const BaseContainer& settings);
void ReadOutputSettings(OutputSettings& out, const HostRenderSettings* renderSettings);
int32_t RenderDataChecksum(HostDocument* document, BaseVideoPost* renderer, BaseVideoPost* postEffects,
                           BaseVideoPost* looks, bool useChangeCount);
int64_t MaterialDirtySum(const HostDocument* document);
bool AnyMaterialNeedsTimeUpdate(const HostDocument* document);
int64_t AovMaterialDirtySum(const HostDocument* document, const BaseContainer& rendererSettings);
int64_t MaterialOverrideChecksum(const HostDocument* document, const BaseVideoPost* materialOverride);
// The depth-of-field and camera-image settings of a post-effects element, hashed (0 without a
// container); paths resolved at the time and frame rate.
uint32_t HashCameraRenderEffects(const HostElement* element, const HostTime& time, Int32 fps);

// --- content tests of the walk ---
bool IsAnimatedContent(HostObject* object);
bool IsViewDependentObject(HostObject* object);
bool UsesCameraMapping(const HostObject* object);
