// The RenderView's window state ("lorvane_rv.cfg" JSON and the older "lorvane_rv.dat" stream) and
// its preferences file, read into plain records first (QtCore and JsonCpp only), so that the
// readers can be checked and fuzzed without a window. The window applies the records.
#pragma once
#include <QByteArray>
#include <QString>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct RenderViewColor3 {
    float r = 1.0f, g = 1.0f, b = 1.0f;
};

// The JSON state: every member is filled with its default when the text lacks it or holds a
// value of another kind.
struct RenderViewStateRecord {
    int32_t stateVersion = 0;
    int32_t channelFilter = 0;
    bool exrTiled = false;
    std::string exrCompression = "zips";
    bool tiffTiled = false;
    std::string tiffCompression = "lzw";
    int32_t jpegQuality = 95;
    bool exrAutocrop = false;
    int32_t scaleMode = 0;
    double fixedScale = 100.0;
    int32_t undersampling = 0;
    bool hdrColorMgmt = false;
    bool hdrPhotoExpo = true;
    bool hdrBfs = true;
    bool ldrColorMgmt = true;
    bool ldrPhotoExpo = true;
    bool ldrBfs = true;
    // Only the elements present (at most six are used).
    std::vector<QString> lastLocations;
    int32_t notesHorizontalAlignment = 0;
    int32_t notesVerticalAlignment = 1;
    QString notesFormat = QStringLiteral("Frame <frame>: <date> <time> (<frametime>)");
    bool pixelSamplerRegion = true;
    bool iprTextureReload = true;
    QString snapshotDir;
};

enum class StateParse {
    Failed,   // unparsable, or no "state" / "stateVersion"
    Accepted, // version not above 0: nothing to apply
    Loaded,   // the record holds the values to apply
};
StateParse ParseStateJson(const std::string& text, RenderViewStateRecord& out);
std::string WriteStateJson(const RenderViewStateRecord& state);

// The legacy stream: only the fields its version carries are set.
struct RenderViewLegacyState {
    int32_t version = 0;
    std::optional<QString> lutFile; // before version 9
    int32_t channelFilter = 0;
    std::optional<QString> snapshotDir;
    bool hasFileOptions = false;
    bool exrTiled = false;
    QString exrCompression;
    bool tiffTiled = false;
    QString tiffCompression;
    int32_t jpegQuality = 95;
    bool exrAutocrop = false;
    int32_t scaleMode = 0;
    double fixedScale = 100.0;
    int32_t undersampling = 0;
    std::vector<QString> lastLocations;
    bool hasNotes = false;
    int32_t notesH = 0, notesV = 1;
    QString notesFormat;
    std::optional<bool> autoLoadSnapshots;
    std::optional<RenderViewColor3> abSliderColor;
    // Versions 8 to 11 before 9: the colour-control and LUT groups.
    struct OldControls {
        bool colorControls = false;
        double exposure = 0.0, contrast = 0.0;
        std::vector<std::vector<std::pair<double, double>>> curves;
        bool lutOn = false, logBeforeLut = false, cmBeforeLut = false;
        double lutStrength = 1.0;
    };
    std::optional<OldControls> oldControls;
    std::optional<bool> useSnapshotPostFx, saveSnapshotsAsExr;
    std::optional<bool> pixelSamplerRegion;
    std::optional<bool> saveSnapshotsAsTemp;
    std::optional<bool> displayRegionPivots;
    std::optional<RenderViewColor3> regionColor;
    std::optional<bool> clickToFocusOverlay, selObjIdOverlay, selMatIdOverlay;
    std::optional<bool> zoomSnap;
    std::optional<int32_t> zoomSnapRate;
    std::optional<bool> iprTextureReload;
};
// False for an empty or short stream, a wrong magic, a version above 18, or a count larger than
// the bytes left; the record is then not to be applied.
bool ParseLegacyState(const QByteArray& bytes, RenderViewLegacyState& out);

struct RenderViewPreferences {
    int32_t preferenceVersion = -1;
    bool saveSnapshotsAsTemp = false;
    bool autoLoadSnapshots = false;
    bool useSnapshotPostFX = true;
    bool saveSnapshotsAsEXR = false;
    std::optional<RenderViewColor3> abSliderColor;
    int32_t snapshotLayout = 0;
    bool displayRegionPivots = true;
    std::optional<RenderViewColor3> regionColor;
    bool clickToFocusOverlay = true;
    bool selObjIDOverlay = true;
    bool selMatIDOverlay = true;
    bool zoomSnap = false;
    // -1 when none is checked (written: the key left out).
    int32_t zoomSnapRate = 5;
};
// False when the text does not parse or has no "Preferences" object.
bool ParsePreferencesJson(const std::string& text, RenderViewPreferences& out);
std::string WritePreferencesJson(const RenderViewPreferences& prefs);

// Writes beside the file and renames over it, so that a failed write keeps the old file.
bool WriteFileReplacing(const QString& path, const QByteArray& bytes);
