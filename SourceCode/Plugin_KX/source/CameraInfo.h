// A core camera as one flat record of fixed layout, so that it can travel between processes as
// plain bytes (little-endian, no header), and the lookup of the camera a render of a document uses.
#pragma once
#include <kx/host.h>

#include <bit>
#include <cstddef>
#include <cstdint>

class LWCamera;
class HostView;

struct CameraInfo {
    static constexpr uint32_t kMaxCurvePoints = 128;
    static constexpr uint32_t kMaxResolution = 65536;

    char name[256];
    char typeName[128];
    float matrix[16];
    float fieldOfView; // the orthographic width for orthogonal cameras
    float aspect;      // height / width
    float pixelAspectReciprocal;
    float nearClip;
    float farClip;
    float filmOffset[2];
    float filmSize[2];
    uint8_t cylindricalOn;
    uint8_t pad0[3];
    float cylindrical[2];
    float fisheye[2];
    float stereoValue1;
    uint8_t stereoDistanceOn;
    uint8_t pad1[3];
    float stereoDistance;
    float stereoValues[2];
    char stereoMode[128];
    uint32_t resolution[6]; // width, height, region left, top, width, height

    uint8_t dofEnabled;
    uint8_t pad2[3];
    float dofValues[4]; // focus distance, CoC radius, power, aspect
    uint32_t dofBladeCount;
    float dofBladeAngle;
    char dofBokehImage[256];
    char dofBokehNormalization[256];

    uint8_t physicalEnabled;
    uint8_t physicalSecondSwitch;
    uint8_t pad3[2];
    float physicalValues[3]; // film speed, shutter time ratio, f-stop
    float physicalWhitepoint[3];
    float physicalVignetting;
    float physicalAllowedOverexposure;
    uint8_t physicalAllowDesaturation;
    uint8_t pad4[3];
    float physicalBlackCrush[3]; // threshold, amount, saturation

    uint8_t imageEffectEnabled;
    char imageEffectPath[256];
    uint8_t pad5[3];

    uint8_t bloomEnabled;
    uint8_t pad6[3];
    float bloomThreshold;
    float bloomSoftness;
    float bloomTints[5][3];
    float bloomIntensity;

    uint8_t streakEnabled;
    uint8_t pad7[3];
    float streakValues[3]; // threshold, softness, tail
    uint32_t streakNumber;
    int32_t streakAngle;
    float streakIntensity;

    uint8_t flareEnabled;
    uint8_t pad8[3];
    float flareValues[5]; // threshold, softness, chromatic, size, halo
    float flareTints[6][3];
    float flareIntensity;

    uint8_t lutEnabled;
    char lutPath[256];
    uint8_t lutColorManagementFirst;
    uint8_t lutLogFirst;
    uint8_t pad9[1];
    float lutStrength;

    uint8_t colorControlsEnabled;
    uint8_t pad10[3];
    float exposure;
    float contrast;
    uint32_t curveCounts[4]; // RGB, red, green, blue
    float curves[4][kMaxCurvePoints][2];

    uint8_t colorManagementEnabled;
    char displayMode[256];
    uint8_t pad11[3];
    float colorManagementValue;
    char colorManagementTexts[3][256];

    // Fills every field from the camera (sample -1); curves past 128 points are cut.
    static void FromCamera(CameraInfo& record, const LWCamera& camera);
    // The reverse, through the camera's setters; each curve is rebuilt with its count of points.
    static void ToCamera(const CameraInfo& record, LWCamera& camera);
    // A record received as bytes: false unless size is the record's and every value is finite.
    // Texts are cut at their last byte, curve counts to 128, the resolution to 65536 a side and
    // the region into it.
    static bool Read(const void* bytes, size_t size, CameraInfo& record);
};

static_assert(std::endian::native == std::endian::little, "the record's bytes are its memory");
static_assert(sizeof(CameraInfo) == 7152);
static_assert(offsetof(CameraInfo, typeName) == 256);
static_assert(offsetof(CameraInfo, matrix) == 384);
static_assert(offsetof(CameraInfo, fieldOfView) == 448);
static_assert(offsetof(CameraInfo, aspect) == 452);
static_assert(offsetof(CameraInfo, pixelAspectReciprocal) == 456);
static_assert(offsetof(CameraInfo, nearClip) == 460);
static_assert(offsetof(CameraInfo, farClip) == 464);
static_assert(offsetof(CameraInfo, filmOffset) == 468);
static_assert(offsetof(CameraInfo, filmSize) == 476);
static_assert(offsetof(CameraInfo, cylindricalOn) == 484);
static_assert(offsetof(CameraInfo, cylindrical) == 488);
static_assert(offsetof(CameraInfo, fisheye) == 496);
static_assert(offsetof(CameraInfo, stereoValue1) == 504);
static_assert(offsetof(CameraInfo, stereoDistanceOn) == 508);
static_assert(offsetof(CameraInfo, stereoDistance) == 512);
static_assert(offsetof(CameraInfo, stereoValues) == 516);
static_assert(offsetof(CameraInfo, stereoMode) == 524);
static_assert(offsetof(CameraInfo, resolution) == 652);
static_assert(offsetof(CameraInfo, dofEnabled) == 676);
static_assert(offsetof(CameraInfo, dofValues) == 680);
static_assert(offsetof(CameraInfo, dofBladeCount) == 696);
static_assert(offsetof(CameraInfo, dofBladeAngle) == 700);
static_assert(offsetof(CameraInfo, dofBokehImage) == 704);
static_assert(offsetof(CameraInfo, dofBokehNormalization) == 960);
static_assert(offsetof(CameraInfo, physicalEnabled) == 1216);
static_assert(offsetof(CameraInfo, physicalSecondSwitch) == 1217);
static_assert(offsetof(CameraInfo, physicalValues) == 1220);
static_assert(offsetof(CameraInfo, physicalWhitepoint) == 1232);
static_assert(offsetof(CameraInfo, physicalVignetting) == 1244);
static_assert(offsetof(CameraInfo, physicalAllowedOverexposure) == 1248);
static_assert(offsetof(CameraInfo, physicalAllowDesaturation) == 1252);
static_assert(offsetof(CameraInfo, physicalBlackCrush) == 1256);
static_assert(offsetof(CameraInfo, imageEffectEnabled) == 1268);
static_assert(offsetof(CameraInfo, imageEffectPath) == 1269);
static_assert(offsetof(CameraInfo, bloomEnabled) == 1528);
static_assert(offsetof(CameraInfo, bloomThreshold) == 1532);
static_assert(offsetof(CameraInfo, bloomSoftness) == 1536);
static_assert(offsetof(CameraInfo, bloomTints) == 1540);
static_assert(offsetof(CameraInfo, bloomIntensity) == 1600);
static_assert(offsetof(CameraInfo, streakEnabled) == 1604);
static_assert(offsetof(CameraInfo, streakValues) == 1608);
static_assert(offsetof(CameraInfo, streakNumber) == 1620);
static_assert(offsetof(CameraInfo, streakAngle) == 1624);
static_assert(offsetof(CameraInfo, streakIntensity) == 1628);
static_assert(offsetof(CameraInfo, flareEnabled) == 1632);
static_assert(offsetof(CameraInfo, flareValues) == 1636);
static_assert(offsetof(CameraInfo, flareTints) == 1656);
static_assert(offsetof(CameraInfo, flareIntensity) == 1728);
static_assert(offsetof(CameraInfo, lutEnabled) == 1732);
static_assert(offsetof(CameraInfo, lutPath) == 1733);
static_assert(offsetof(CameraInfo, lutColorManagementFirst) == 1989);
static_assert(offsetof(CameraInfo, lutLogFirst) == 1990);
static_assert(offsetof(CameraInfo, lutStrength) == 1992);
static_assert(offsetof(CameraInfo, colorControlsEnabled) == 1996);
static_assert(offsetof(CameraInfo, exposure) == 2000);
static_assert(offsetof(CameraInfo, contrast) == 2004);
static_assert(offsetof(CameraInfo, curveCounts) == 2008);
static_assert(offsetof(CameraInfo, curves) == 2024);
static_assert(offsetof(CameraInfo, colorManagementEnabled) == 6120);
static_assert(offsetof(CameraInfo, displayMode) == 6121);
static_assert(offsetof(CameraInfo, colorManagementValue) == 6380);
static_assert(offsetof(CameraInfo, colorManagementTexts) == 6384);

// The camera object and the view a render of the document uses: an override view element
// replaces the active view, an override camera object is the answer (with a null view); else the
// view's linked camera object, else the view's own camera. Both null without a view.
void FindRenderCamera(HostDocument* document, HostElement* overrideElement, HostObject*& camera, HostView*& view);
