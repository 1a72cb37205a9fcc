// The AOV list stored in the renderer video post's container (count at 3101, records at 3102
// onwards), the readers of the AOV, deep-output, rendering-mode and denoise settings, the
// Multi-Pass set-up for the AOV layers and the list-wide transformations before a render.
#pragma once
#include "AOVRecord.h"

#include <kx/host.h>

#include <map>
#include <set>
#include <string>
#include <vector>

// Renderer settings (the video post's container).
enum : Int32 {
    RS_RENDERMODE_INTERACTIVE = 1005, // 1 bucket, 0 progressive
    RS_RENDERMODE_FINAL = 1006,
    RS_DENOISE_AUTOCREATE_AOVS = 2002,
    RS_DENOISE_SHOW_AOVS = 2003,
    RS_DENOISE_SAVE_BUFFERS = 2004,
    RS_DENOISE_ALL_AOVS = 2005,
    RS_DENOISE = 2006,
    RS_DENOISE_ENGINE = 2007,
    RS_DENOISE_ALTUS_KC1 = 2101,
    RS_DENOISE_ALTUS_KC2 = 2102,
    RS_DENOISE_ALTUS_KC4 = 2103,
    RS_DENOISE_ALTUS_KF = 2104,
    RS_DENOISE_OPTIX_BUDGET_BUCKET = 2151,
    RS_DENOISE_OPTIX_BUDGET_PROGRESSIVE = 2152,
    RS_AOV_MODE = 3001, // 0 off, 1 on, 2 on with Direct output only where the render allows it
    RS_AOV_DIRECT_PATH = 3002,
    RS_AOV_MULTIPART = 3003,
    RS_AOV_MULTIPART_SWITCH = 3004,
    RS_AOV_MULTIPART_FORMAT = 3005,
    RS_AOV_MULTIPART_COMPRESSION = 3006,
    RS_AOV_MULTIPART_DWA = 3007,
    RS_AOV_MULTIPART_STORAGE = 3008,
    RS_AOV_HOST_BUFFERS = 3009,
    RS_AOV_COUNT = 3101,
    RS_AOV_FIRST = 3102,
    RS_AOV_LAST = 3198,
    RS_DEEP_OUTPUT = 3201,
    RS_RENDERING_ENGINE = 21151,
    RS_AOV_SINK_VALUE = 26003,
};

// Host render settings.
constexpr Int32 RDATA_MULTIPASS_ENABLE = 5202;
// Pass kind of the Multi-Pass entry that carries the plug-in's AOV layers.
constexpr Int32 MULTIPASS_POSTEFFECTS = 12;

constexpr const char* kDefaultAOVBaseName = "$prj_AOV";

// The message (a data element of this type) that gets and sets the AOV list.
constexpr Int32 MSG_AOV_EXCHANGE = 1040220;
enum : Int32 {
    AOVEXCHANGE_ACTION = 1000, // 1 get, 2 set
    AOVEXCHANGE_LIST = 1001,   // container: record i at id i
    AOVEXCHANGE_GET = 1,
    AOVEXCHANGE_SET = 2,
};

// Denoise engines.
enum : Int32 { DENOISE_NONE = 0, DENOISE_ALTUS_SINGLE = 1, DENOISE_ALTUS_DUAL = 2, DENOISE_OPTIX = 3 };

class AOVList : public std::vector<AOVRecord> {
public:
    using std::vector<AOVRecord>::vector;
    // Every record that takes light groups becomes its copies per light group.
    void ExpandLightGroups(const HostDocument* document);
};

// --- storage ---
// Slots 3102..3198: as many records are written as can be read. The list ends at the first
// empty slot; a slot whose value is no readable record is skipped by reads (logged) and kept by
// writes, in its slot or moved down so that it stays within the list.
constexpr Int32 kMaxAOVCount = RS_AOV_LAST - RS_AOV_FIRST + 1;
AOVList ReadAOVList(const BaseContainer& settings);
// False, writing nothing, when the list and the kept values do not fit the slots.
bool WriteAOVList(BaseContainer& settings, const AOVList& list);
void ClearAOVList(BaseContainer& settings);
// The readable records, as ReadAOVList finds them.
Int32 CountAOVs(const BaseContainer& settings);
Int32 MaxAOVCount();
// 3102 + index, -1 past the last slot.
Int32 AOVIndexToId(Int32 index);
void GetDocumentAOVList(HostDocument* document, AOVList& list);
// Record i of the settings stored at id i of target.
void CopyAOVList(BaseContainer& target, const BaseContainer& settings);
bool SetAOVListFromIndexedContainer(const BaseContainer& source, BaseContainer& settings);
void CollectAOVTypeIds(const BaseContainer& settings, std::map<Int32, Int32>& counts);
// The get and set actions of MSG_AOV_EXCHANGE on the renderer settings.
bool HandleAOVExchangeMessage(BaseContainer& settings, BaseContainer& message);

// --- readers (a null container reads as the defaults) ---
bool AreAOVsEnabled(const BaseContainer* settings);
bool IsDeepOutputEnabled(const BaseContainer* settings);
Int32 GetRenderingMode(const BaseContainer* settings, bool interactive, bool forced);
Int32 GetDocumentRenderingMode(HostDocument* document, bool interactive, bool forced);
bool IsGPUComputePlatformAvailable(int platform);
Int32 GetDefaultDenoiseEngine();
Int32 GetDenoiseEngine(const BaseContainer* settings);
Int32 GetDenoiseEngineForRender(const BaseContainer* settings, bool interactive, bool forced);
// hostSettings: the host render settings' container (5016, 5020).
bool CheckOutputFrame(const BaseContainer* hostSettings, const HostTime& time);
void GetFrameNumberFormat(Int32 scheme, HostString& separator, Int32& digits);

// --- Multi-Pass set-up ---
void EnsurePostEffectsMultiPass(HostDocument* document);
BaseVideoPost* GetRendererSettingsEnsuringMultiPass(HostDocument* document);

// --- before a render ---
void CollectCryptomatteAttributeNames(const BaseContainer& settings, std::set<std::string>& names);
// The display name and type of every enabled AOV while AOVs are on.
void CollectActiveAOVTypes(const BaseContainer& settings, std::map<std::string, Int32>& out);
