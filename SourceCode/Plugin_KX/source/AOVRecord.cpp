/*
 * Holds the settings of one render output (AOV) and gives the host the callbacks to create, copy,
 * compare, store and edit them. The callbacks check the data type of the value they receive and
 * pass the work to the record. An edit stores one field and then normalises the dependent fields
 * against a static table with one row for each AOV type, so setting one parameter can change
 * others. Write and Read share one fixed field order, and Read uses the level number to stop where
 * older data ends. Later helpers turn the record into channel names, file format details and
 * gamma.
 */
#include "AOVRecord.h"

#include "AOVOutputPath.h"
#include "GraphMaterial.h"
#include "base/HostParams.h"
#include "base/Utils.h"
#include "nodes/NMaterialGraph.h"

#include <kx/colorprofile.h>
#include <lw/lwaov.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>

namespace {

// Rows are not in id order: 38 comes first and 39 follows 37, so rows must be found by their type
// id and not by position. Write stores these ids, so renumbering a row would change the meaning of
// saved records. The CHANNEL_MATERIALAOV rows carry a non-empty core name, the string handed to
// the renderer when asking about secondary rays; the other rows leave it empty.
const std::vector<AOVTypeEntry> kTypeTable = {
    {38, CHANNEL_MAIN, "Main", "", 1, 0, 0, 0x08},
    {0, CHANNEL_WORLD, "P", "", 2, 1, 0, 0x11},
    {1, CHANNEL_DEPTH, "Z", "", 3, 2, 0, 0x11},
    {2, CHANNEL_PUZZLEMATTE, "PuzzleMatte", "", 1, 0, 0, 0x01},
    {3, CHANNEL_MOTIONVECTOR, "MotionVectors", "", 1, 1, 0, 0x01},
    {4, CHANNEL_OBJECTID, "ID", "", 3, 1, 0, 0x00},
    {5, CHANNEL_MATERIALAOV, "DiffuseLighting", "DIRECTLIGHTING_DIFFUSE", 1, 1, 1, 0x0d},
    {6, CHANNEL_MATERIALAOV, "DiffuseLightingRaw", "DIRECTLIGHTING_DIFFUSE_RAW", 1, 1, 1, 0x09},
    {7, CHANNEL_MATERIALAOV, "DiffuseFilter", "DIFFUSE_TINT", 1, 1, 0, 0x01},
    {8, CHANNEL_MATERIALAOV, "SpecularLighting", "DIRECTLIGHTING_REFLECTIONS", 1, 1, 1, 0x0d},
    {9, CHANNEL_MATERIALAOV, "SSS", "SSS", 1, 1, 1, 0x0d},
    {10, CHANNEL_MATERIALAOV, "SSSRaw", "SSS_RAW", 1, 1, 1, 0x09},
    {11, CHANNEL_MATERIALAOV, "Reflections", "INDIRECTLIGHTING_REFLECTIONS", 1, 1, 1, 0x0d},
    {12, CHANNEL_MATERIALAOV, "ReflectionsRaw", "INDIRECTLIGHTING_REFLECTIONS_RAW", 1, 1, 1, 0x09},
    {13, CHANNEL_MATERIALAOV, "ReflectionsFilter", "REFLECTIONS_TINT", 1, 1, 0, 0x01},
    {14, CHANNEL_MATERIALAOV, "Refractions", "INDIRECTLIGHTING_REFRACTIONS", 1, 1, 1, 0x0d},
    {15, CHANNEL_MATERIALAOV, "RefractionsRaw", "INDIRECTLIGHTING_REFRACTIONS_RAW", 1, 1, 1, 0x09},
    {16, CHANNEL_MATERIALAOV, "RefractionsFilter", "REFRACTIONS_TINT", 1, 1, 1, 0x01},
    {17, CHANNEL_MATERIALAOV, "Emission", "EMISSION", 1, 1, 1, 0x0d},
    {18, CHANNEL_MATERIALAOV, "GI", "GI", 1, 1, 1, 0x0d},
    {19, CHANNEL_MATERIALAOV, "GIRaw", "GI_RAW", 1, 1, 1, 0x09},
    {20, CHANNEL_MATERIALAOV, "Caustics", "CAUSTICS", 1, 1, 1, 0x09},
    {21, CHANNEL_MATERIALAOV, "CausticsRaw", "CAUSTICS_RAW", 1, 1, 1, 0x09},
    {22, CHANNEL_MATERIALAOV, "AO", "AO_RAW", 3, 1, 0, 0x01},
    {23, CHANNEL_MATERIALAOV, "Shadows", "SHADOWS", 1, 1, 1, 0x09},
    {24, CHANNEL_MATERIALAOV, "N", "NORMALS", 2, 1, 1, 0x01},
    {25, CHANNEL_MATERIALAOV, "BumpNormals", "BUMPNORMALS", 2, 1, 0, 0x01},
    {26, CHANNEL_MATERIALAOV, "Matte", "MATTE", 1, 1, 0, 0x09},
    {27, CHANNEL_MATERIALAOV, "VolumeLighting", "VOLUMELIGHTING", 1, 1, 1, 0x0d},
    {28, CHANNEL_MATERIALAOV, "VolumeFogTint", "VOLUMEFOGTINT", 1, 1, 0, 0x01},
    {29, CHANNEL_MATERIALAOV, "VolumeFogEmission", "VOLUMEFOGEMISSION", 1, 1, 0, 0x09},
    {30, CHANNEL_MATERIALAOV, "TransLightingRaw", "INDIRECTLIGHTING_TRANS_RAW", 1, 1, 1, 0x09},
    {31, CHANNEL_MATERIALAOV, "TransTint", "TRANS_TINT", 1, 1, 0, 0x01},
    {32, CHANNEL_MATERIALAOV, "TransGIRaw", "DIRECTLIGHTING_TRANS_RAW", 1, 1, 1, 0x09},
    {33, CHANNEL_MATERIALAOV, "TotalDiffuseLightingRaw", "LIGHTING_DIFFUSE_RAW", 1, 1, 1, 0x09},
    {34, CHANNEL_MATERIALAOV, "TotalTransLightingRaw", "LIGHTING_TRANS_RAW", 1, 1, 1, 0x09},
    {35, CHANNEL_MATERIALAOV, "ObjectPosition", "OBJECTPOSITION", 2, 1, 0, 0x01},
    {36, CHANNEL_MATERIALAOV, "ObjectBumpNormal", "OBJECTBUMPEDNORMAL", 2, 1, 0, 0x01},
    {37, CHANNEL_MATERIALAOV, "Background", "BACKGROUND", 1, 1, 1, 0x09},
    {39, CHANNEL_MATERIALAOV, "Custom", "CUSTOM", 1, 0, 2, 0x09},
    {40, CHANNEL_MATERIALAOV, "IDsAndCoverage", "IDSANDCOVERAGE", 2, 0, 2, 0x03},
    {41, CHANNEL_MATERIALAOV, "Beauty", "BEAUTY", 1, 0, 1, 0x0d},
    {42, CHANNEL_CRYPTOMATTE, "Cryptomatte", "", 1, 0, 0, 0x01},
};

// Type names are consecutive string resources: id t is at 371 + t, so type 5 reads resource 376.
// The slot just before the first one serves AOV_TYPE_NONE.
constexpr Int32 kTypeNameResourceNone = 370;
constexpr Int32 kTypeNameResourceFirst = 371;

// Host render-settings parameters of the image output.
constexpr Int32 RDATA_FORMAT = 5033;
constexpr Int32 RDATA_ALPHACHANNEL = 5036;
// An index and not a bit count: for TIFF, ApplyImageSettings reads 0 as 8-bit integer, 1 as 16-bit
// integer and anything else as 32-bit float.
constexpr Int32 RDATA_FORMATDEPTH = 5077;
constexpr Int32 RDATA_COLORPROFILE = 28507;

// ApplyImageSettings knows these host formats by id; a format outside this list is written as
// 32-bit float EXR.
enum : Int32 {
    FORMAT_EXR = 1016606,
    FORMAT_TIFF = 1100,
    FORMAT_PNG = 1023671,
    FORMAT_TGA = 1101,
    FORMAT_JPEG = 1104,
};

// In these tables the position of a name is the value that the record holds and the lookup
// functions take. New names belong at the end, because an insertion would shift the meaning of the
// values behind it.
const char* const kFilterNames[] = {"FULL", "MINDEPTH", "MAXDEPTH", "CENTERSAMPLE"};
const char* const kDataTypeNames[] = {"RGB", "RGBA", "POINT", "SCALAR"};
const char* const kBitDepthNames[] = {"INTEGER8", "INTEGER16", "INTEGER32", "FLOAT16", "FLOAT32"};
const char* const kFileTypeNames[] = {"exr", "tif", "png", "tga", "jpg"};
const char* const kDepthModeNames[] = {"Z", "ZNORMALIZED", "ZNORMALIZEDINVERTED"};
const char* const kSecondaryRayNames[] = {
    "LW_MATERIALAOVSECONDARYRAYVISIBILITY_DISABLED",
    "LW_MATERIALAOVSECONDARYRAYVISIBILITY_ENABLED_REFRACTIONANDTRANSPARENCY",
    "LW_MATERIALAOVSECONDARYRAYVISIBILITY_ENABLED_REFLECTION",
    "LW_MATERIALAOVSECONDARYRAYVISIBILITY_ENABLED_ALL",
};
// Reached with an offset: EXR ids start at 200 and TIFF ids at 100, so 203 is "piz" and 102 is
// "zip" in the TIFF table. Validate and FillFileFormatInfo repeat the ranges 200 to 207 and 100 to
// 103, which have to grow together with these tables.
const char* const kEXRCompressionNames[] = {"rle", "zip", "zips", "piz", "pxr24", "b44", "dwaa", "dwab"};
const char* const kTIFFCompressionNames[] = {"lzw", "ccittrle", "zip", "packbits"};

// The array is taken by reference so that N is its real length. An index below zero or past the
// end gives null, which callers have to expect.
template <size_t N>
const char* NameAt(const char* const (&table)[N], Int32 index)
{
    return index >= 0 && size_t(index) < N ? table[index] : nullptr;
}

// Exact, case-sensitive search. A null or unknown name gives the caller's own missing value, which
// must lie outside the table's indices to be told apart from a match.
template <size_t N>
Int32 IndexOf(const char* const (&table)[N], const char* name, Int32 missing)
{
    if (!name)
        return missing;
    for (size_t i = 0; i < N; ++i)
        if (std::strcmp(table[i], name) == 0)
            return Int32(i);
    return missing;
}

// Needs nothing but operator<, so the same code orders integers, switches (false before true) and
// the byte vectors of links, which compare lexicographically.
template <class T>
Int32 Order(const T& a, const T& b)
{
    return a < b ? -1 : (b < a ? 1 : 0);
}

// NaN equals NaN and orders after every number: a change to or from NaN is a change, and the
// order stays a total one.
Int32 Order(double a, double b)
{
    // For two doubles this overload is preferred to the template above. With a plain <, NaN
    // against 5.0 would come out as equal; here it gives 1, and 5.0 against NaN gives -1.
    const bool na = std::isnan(a), nb = std::isnan(b);
    if (na || nb)
        return na == nb ? 0 : (na ? 1 : -1);
    return a < b ? -1 : (b < a ? 1 : 0);
}

// Reduces the result of a string comparison to -1, 0 or 1, the same range that Order returns.
Int32 Sign(Int32 v)
{
    return v < 0 ? -1 : (v > 0 ? 1 : 0);
}

// The marker bytes of a link value; none for an empty link or a value that holds no link.
std::vector<unsigned char> LinkIdentity(const HostVariant& v)
{
    if (v.GetType() != HostVariant::Type::Link)
        return {};
    // The link is held in a local because m refers to something obtained from it and has to stay
    // valid until the bytes are copied into the vector.
    const HostLink link = v.GetLink();
    const HostMarker& m = link.GetTarget();
    return std::vector<unsigned char>(m.GetBytes(), m.GetBytes() + m.GetSize());
}

// False also for a type without a row. Callers for which a set flag means "not supported"
// therefore test for the row themselves, or an unknown type would pass as supported.
bool TypeHasFlag(Int32 type, Int32 flag)
{
    const AOVTypeEntry* e = FindAOVTypeEntry(type);
    return e && (e->flags & flag) != 0;
}

// Asks the renderer by core name, so it is meant for rows of kind CHANNEL_MATERIALAOV; both
// callers check the kind first.
bool SecondaryRaysSupported(const AOVTypeEntry& e)
{
    return LW_RenderChannel_MaterialAOVSupportsSecondaryRayVisibility(e.coreName);
}

} // namespace

// ---------------------------------------------------------------- the type table and names

const std::vector<AOVTypeEntry>& AOVTypeTable()
{
    return kTypeTable;
}

// Linear search by id; null when no row has it. The result points into the constant table, so it
// needs no release and can be kept.
const AOVTypeEntry* FindAOVTypeEntry(Int32 typeId)
{
    for (const AOVTypeEntry& e : kTypeTable)
        if (e.type == typeId)
            return &e;
    return nullptr;
}

Int32 GetAOVChannelKind(Int32 typeId)
{
    const AOVTypeEntry* e = FindAOVTypeEntry(typeId);
    return e ? e->kind : CHANNEL_NONE;
}

// Answers from the row of the type and not from record.dataType, the setting that can be edited. 4
// is the answer for a type without a row.
Int32 GetAOVTypeDataType(const AOVRecord& record)
{
    const AOVTypeEntry* e = FindAOVTypeEntry(record.type);
    return e ? e->dataType : 4;
}

// The rule that Validate enforces on the data type. POINT is accepted for CHANNEL_WORLD alone, and
// among the material AOVs AO is the one limited to SCALAR. Kinds without a case, such as
// CHANNEL_CRYPTOMATTE, accept no data type at all, and Validate then leaves the stored value as it
// is.
bool IsDataTypeAllowed(Int32 d, Int32 typeId)
{
    const AOVTypeEntry* e = FindAOVTypeEntry(typeId);
    if (!e)
        return false;
    switch (e->kind) {
    case CHANNEL_WORLD: return d == AOV_DATA_POINT;
    case CHANNEL_DEPTH:
    case CHANNEL_OBJECTID: return d == AOV_DATA_SCALAR;
    case CHANNEL_MAIN:
    case CHANNEL_MOTIONVECTOR:
    case CHANNEL_PUZZLEMATTE: return d == AOV_DATA_RGB || d == AOV_DATA_RGBA;
    case CHANNEL_MATERIALAOV:
        if (typeId == AOV_TYPE_AO)
            return d == AOV_DATA_SCALAR;
        return d == AOV_DATA_RGB || d == AOV_DATA_RGBA;
    default: return false;
    }
}

// The upper bound keeps the computed resource id inside the block of type names; ids outside it
// give an empty string.
HostString GetAOVTypeDisplayName(Int32 typeId)
{
    if (typeId == AOV_TYPE_NONE)
        return GetResourceText(kTypeNameResourceNone);
    if (typeId >= 0 && typeId <= AOV_TYPE_CRYPTOMATTE)
        return GetResourceText(kTypeNameResourceFirst + typeId);
    return HostString();
}

// Gives the id and name pairs sorted by display name, with two entries pinned to the top. The
// order follows the resource texts, so it can differ between languages and a position in the list
// must not be taken for a type id.
std::vector<std::pair<Int32, HostString>> BuildAOVTypeNameList()
{
    std::vector<std::pair<Int32, HostString>> list;
    // Custom and Beauty are left out here because they are put in front after the sort; otherwise
    // they would be listed twice.
    for (Int32 id = 0; id <= AOV_TYPE_CRYPTOMATTE; ++id)
        if (id != AOV_TYPE_CUSTOM_ID && id != AOV_TYPE_BEAUTY)
            list.emplace_back(id, GetAOVTypeDisplayName(id));
    // The sort is stable, so types with equal display names stay in id order.
    std::stable_sort(list.begin(), list.end(),
                     [](const auto& a, const auto& b) { return CompareStrings(a.second, b.second) < 0; });
    list.insert(list.begin(), {AOV_TYPE_CUSTOM_ID, GetAOVTypeDisplayName(AOV_TYPE_CUSTOM_ID)});
    // Inserted last and at the front, so Beauty is the first entry and Custom the second.
    list.insert(list.begin(), {AOV_TYPE_BEAUTY, GetAOVTypeDisplayName(AOV_TYPE_BEAUTY)});
    return list;
}

// These lookups take the stored setting as the index and return null for a value outside the
// table.
const char* GetFilterTypeName(Int32 index) { return NameAt(kFilterNames, index); }
const char* GetAOVDataTypeName(Int32 index) { return NameAt(kDataTypeNames, index); }
const char* GetAOVBitDepthName(Int32 index) { return NameAt(kBitDepthNames, index); }
const char* GetAOVFileTypeName(Int32 index) { return NameAt(kFileTypeNames, index); }
const char* GetDepthModeName(Int32 index) { return NameAt(kDepthModeNames, index); }
const char* GetSecondaryRayVisibilityName(Int32 index) { return NameAt(kSecondaryRayNames, index); }

// 0 is "none", 200 to 207 map to the table (205 gives "b44"), and other ids give null. That
// includes 1, the value SetDefaults and Validate use, which has no name of its own.
const char* GetEXRCompressionName(Int32 id)
{
    if (id == 0)
        return "none";
    return id >= 200 ? NameAt(kEXRCompressionNames, id - 200) : nullptr;
}

// Same scheme as for EXR with the base 100: 100 gives "lzw", 103 gives "packbits", 104 gives null.
const char* GetTIFFCompressionName(Int32 id)
{
    if (id == 0)
        return "none";
    return id >= 100 ? NameAt(kTIFFCompressionNames, id - 100) : nullptr;
}

// The value for an unknown name is one past the last index: 4 after the four data types, and 5
// after the five bit depths. Adding a name to either table means raising it too.
Int32 GetAOVDataTypeIndex(const char* name) { return IndexOf(kDataTypeNames, name, 4); }
Int32 GetAOVBitDepthIndex(const char* name) { return IndexOf(kBitDepthNames, name, 5); }

// Depth mode 0 is "Z"; the other two named modes are normalized, so their values are no longer
// distances.
bool HoldsDistances(const AOVRecord& record)
{
    return record.type == AOV_TYPE_DEPTH && record.depthMode == 0;
}

// Maps the index 0, 1 or 2 to 8, 16 or 32 bits. For another index bits is still set, to 32, and
// the false result tells the caller that the setting was not a known one.
bool GetMultiPassBitDepth(const AOVRecord& record, Int32& bits)
{
    switch (record.multiPassBitDepth) {
    case 0: bits = 8; return true;
    case 1: bits = 16; return true;
    case 2: bits = 32; return true;
    default: bits = 32; return false;
    }
}

// Translates plain settings into the renderer's structure. The caller passes an initialised info,
// because a compression field that does not apply keeps the value it came with.
void FillFileFormatInfo(LWBlockSinkFileFormatInfo& info, Int32 fileType, Int32 storage, Int32 compression,
                        double dwaLevel, Int32 quality)
{
    // One storage setting serves both formats, so both flags are set whatever the file type is.
    info.exrTiled = info.tiffTiled = storage == 1;
    // The name is set only when the id belongs to the file type. Id 1 passes neither test, so the
    // compression already in info stays in force; an EXR record with the TIFF id 102 has the same
    // result.
    if (fileType == AOV_FILE_EXR && (compression == 0 || (compression >= 200 && compression <= 207)))
        info.exrCompression = GetEXRCompressionName(compression);
    else if (fileType == AOV_FILE_TIF && (compression == 0 || (compression >= 100 && compression <= 103)))
        info.tiffCompression = GetTIFFCompressionName(compression);
    info.jpegQuality = uint16_t(quality);
    info.dwaCompressionLevel = float(dwaLevel);
}

// Decides which scene elements an AOV may link: a graph material, or a host material that
// IsLorvaneNodeMaterial recognises. Null is refused.
bool IsAcceptedLinkMaterial(const HostElement* element)
{
    if (!element)
        return false;
    if (element->IsInstanceOf(ID_GRAPH_MATERIAL))
        return true;
    if (element->IsInstanceOf(Mmaterial)) {
        // The cast serves just to call ToMaterial on an element received as const.
        HostMaterial* material = const_cast<HostElement*>(element)->ToMaterial();
        return material && IsLorvaneNodeMaterial(material);
    }
    return false;
}

// ---------------------------------------------------------------- the record

void AOVRecord::SetDefaults()
{
    // Has to come before environmentRaysToBlack below, which is derived from the type; with
    // AOV_TYPE_NONE it becomes true.
    type = AOV_TYPE_NONE;
    filterType = 0;
    multiPassBitDepth = 2;
    scale = Vector(1.0, 1.0, 1.0);
    name = HostString();
    enabled = true;
    typeOption = true;
    legacyNormalizeDepth = false;
    motionFlagA = false;
    motionFlagB = false;
    motionInteger = 8;
    motionRealA = 0.0;
    motionRealB = 1.0;
    motionFlagC = true;
    puzzleMatteMode = 0;
    puzzleMatteIdA = puzzleMatteIdB = puzzleMatteIdC = 0;
    puzzleMatteFlag = false;
    multiPassOutput = true;
    directOutput = false;
    directPath = HostString(kDefaultAOVPathTemplate);
    dataType = AOV_DATA_RGB;
    fileType = AOV_FILE_EXR;
    bitDepth = AOV_BITS_FLOAT16;
    // 1 is accepted by Validate for EXR as well as TIFF, so this value survives a switch between
    // the two.
    compression = 1;
    tiledStorage = 0;
    quality = 95;
    dwaCompressionLevel = 45.0;
    depthMode = 0;
    depthFlag = true;
    depthRealA = 0.0;
    depthRealB = 10000.0;
    // "No material" is an empty link and not an empty variant. Read and SetParameter convert to
    // the same form, so materialLink keeps the Link type.
    materialLink = HostVariant(HostLink());
    lightGroupMode = 1;
    allLightGroups = false;
    lightGroups = HostString();
    denoise = false;
    cryptomatteType = 0;
    cryptomatteDepth = 6;
    cryptomatteAttribute = HostString();
    secondaryRayVisibility = 0;
    environmentRaysToBlack = type != AOV_TYPE_DEPTH;
    // Compared by Compare but not stored by Write, so these states do not come back from a saved
    // scene.
    const bool sections[5] = {false, true, false, false, false};
    std::copy(std::begin(sections), std::end(sections), sectionOpen);
    // This field and the three after it are working state: Compare, Write, Read and the parameter
    // access all leave them out. A difference in them does not count as a change, and they are
    // lost on saving.
    outputFlags = AOVOUT_OUTPUT;
    lightGroupName = HostString();
    denoiseFeature = false;
    // Zero means no override; GetOutputGamma then derives the gamma from the bit depth.
    gammaOverride = 0.0;
}

// The data type is tested first because the cast to AOVRecord is valid only for a value of this
// type.
bool AOVRecord::Equals(const CustomDataValue& other) const
{
    return other.GetDataType() == LWAOV_DATATYPE && Compare(static_cast<const AOVRecord&>(other)) == 0;
}

// Orders two records field by field; the first difference decides and the rest are skipped. Zero
// means equal in each compared field. A new stored field needs a line here too, or a change to it
// would go unnoticed by Equals.
Int32 AOVRecord::Compare(const AOVRecord& o) const
{
    // Shared by both lambdas: once it is not zero, each later call does nothing, which gives the
    // fields above priority over those below.
    Int32 r = 0;
    auto num = [&r](const auto& a, const auto& b) {
        if (r == 0)
            r = Order(a, b);
    };
    auto text = [&r](const HostString& a, const HostString& b) {
        if (r == 0)
            r = Sign(CompareStrings(a, b));
    };
    num(type, o.type);
    num(filterType, o.filterType);
    num(scale.x, o.scale.x);
    num(scale.y, o.scale.y);
    num(scale.z, o.scale.z);
    // Because this result is not reduced to -1, 0 or 1, callers should look at the sign of Compare
    // and not at its size.
    if (r == 0)
        r = CompareStrings(name, o.name); // the host's own answer, unchanged
    num(enabled, o.enabled);
    num(typeOption, o.typeOption);
    num(legacyNormalizeDepth, o.legacyNormalizeDepth);
    num(motionFlagA, o.motionFlagA);
    num(motionFlagB, o.motionFlagB);
    num(motionInteger, o.motionInteger);
    num(motionRealA, o.motionRealA);
    num(motionRealB, o.motionRealB);
    num(motionFlagC, o.motionFlagC);
    num(puzzleMatteMode, o.puzzleMatteMode);
    num(puzzleMatteIdA, o.puzzleMatteIdA);
    num(puzzleMatteIdB, o.puzzleMatteIdB);
    num(puzzleMatteIdC, o.puzzleMatteIdC);
    num(puzzleMatteFlag, o.puzzleMatteFlag);
    num(multiPassOutput, o.multiPassOutput);
    num(multiPassBitDepth, o.multiPassBitDepth);
    num(directOutput, o.directOutput);
    text(directPath, o.directPath);
    num(dataType, o.dataType);
    num(fileType, o.fileType);
    num(bitDepth, o.bitDepth);
    num(compression, o.compression);
    num(tiledStorage, o.tiledStorage);
    num(quality, o.quality);
    num(dwaCompressionLevel, o.dwaCompressionLevel);
    num(depthMode, o.depthMode);
    num(depthFlag, o.depthFlag);
    num(depthRealA, o.depthRealA);
    num(depthRealB, o.depthRealB);
    // Links are compared by the marker bytes of their targets, so two separate link objects to the
    // same target are equal. The outer test avoids copying the bytes when the order is already
    // decided.
    if (r == 0)
        r = Order(LinkIdentity(materialLink), LinkIdentity(o.materialLink));
    num(secondaryRayVisibility, o.secondaryRayVisibility);
    num(environmentRaysToBlack, o.environmentRaysToBlack);
    num(lightGroupMode, o.lightGroupMode);
    num(allLightGroups, o.allLightGroups);
    text(lightGroups, o.lightGroups);
    num(denoise, o.denoise);
    num(cryptomatteType, o.cryptomatteType);
    num(cryptomatteDepth, o.cryptomatteDepth);
    text(cryptomatteAttribute, o.cryptomatteAttribute);
    for (int i = 0; i < 5; ++i)
        num(sectionOpen[i], o.sectionOpen[i]);
    return r;
}

// The order here is the file format and must match Read call for call. The chain stops at the
// first failed write and returns false. A new field goes at the end, under a new level in Read,
// since a field put in between would shift everything behind it for existing data.
bool AOVRecord::Write(HostDataStream& s) const
{
    return s.WriteInt32(type) && s.WriteInt32(filterType) && s.WriteVector(scale) && s.WriteString(name) &&
           s.WriteBool(enabled) && s.WriteBool(typeOption) && s.WriteBool(legacyNormalizeDepth) &&
           s.WriteBool(motionFlagA) && s.WriteBool(motionFlagB) && s.WriteInt32(motionInteger) &&
           s.WriteFloat64(motionRealA) && s.WriteFloat64(motionRealB) && s.WriteBool(motionFlagC) &&
           s.WriteInt32(puzzleMatteMode) && s.WriteInt32(puzzleMatteIdA) && s.WriteInt32(puzzleMatteIdB) &&
           s.WriteInt32(puzzleMatteIdC) && s.WriteBool(puzzleMatteFlag) &&
           // level 2
           s.WriteInt32(multiPassBitDepth) &&
           // level 3
           s.WriteBool(multiPassOutput) && s.WriteBool(directOutput) && s.WriteString(directPath) &&
           s.WriteInt32(dataType) && s.WriteInt32(fileType) && s.WriteInt32(bitDepth) && s.WriteInt32(compression) &&
           s.WriteInt32(tiledStorage) && s.WriteInt32(quality) && s.WriteFloat64(dwaCompressionLevel) &&
           // level 4
           s.WriteInt32(depthMode) && s.WriteBool(depthFlag) && s.WriteFloat64(depthRealA) &&
           s.WriteFloat64(depthRealB) &&
           // levels 5 to 9
           s.WriteVariant(materialLink) && s.WriteInt32(lightGroupMode) && s.WriteBool(allLightGroups) &&
           s.WriteString(lightGroups) && s.WriteBool(denoise) && s.WriteInt32(cryptomatteType) &&
           s.WriteInt32(cryptomatteDepth) && s.WriteString(cryptomatteAttribute) &&
           s.WriteInt32(secondaryRayVisibility) && s.WriteBool(environmentRaysToBlack);
}

// Reads the blocks that the given level contains and ends early with success for older data. Level
// 5 data, for example, ends after the material link: light group, denoise, Cryptomatte and
// secondary ray fields keep the values they had before the call. On a failed read the result is
// false, and the fields read until then stay changed. Values are taken as stored; Validate is not
// run here.
bool AOVRecord::Read(HostDataStream& s, Int32 level)
{
    // Data older than level 9 predates the environment switch: it kept environment rays.
    auto older = [this]() {
        environmentRaysToBlack = false;
        return true;
    };
    // Below level 1 nothing is read from the stream, and the call still succeeds.
    if (level < 1)
        return older();
    if (!(s.ReadInt32(type) && s.ReadInt32(filterType) && s.ReadVector(scale) && s.ReadString(name) &&
          s.ReadBool(enabled) && s.ReadBool(typeOption) && s.ReadBool(legacyNormalizeDepth) &&
          s.ReadBool(motionFlagA) && s.ReadBool(motionFlagB) && s.ReadInt32(motionInteger) &&
          s.ReadFloat64(motionRealA) && s.ReadFloat64(motionRealB) && s.ReadBool(motionFlagC) &&
          s.ReadInt32(puzzleMatteMode) && s.ReadInt32(puzzleMatteIdA) && s.ReadInt32(puzzleMatteIdB) &&
          s.ReadInt32(puzzleMatteIdC) && s.ReadBool(puzzleMatteFlag)))
        return false;
    // Each level test stands before the read of the block that the level introduced; reading on
    // would consume bytes that belong to whatever follows the record.
    if (level < 2)
        return older();
    if (!s.ReadInt32(multiPassBitDepth))
        return false;
    if (level == 2) {
        // Level-2 data had no output switches: every AOV went into the Multi-Pass image.
        multiPassOutput = true;
        return older();
    }
    if (!(s.ReadBool(multiPassOutput) && s.ReadBool(directOutput) && s.ReadString(directPath) &&
          s.ReadInt32(dataType) && s.ReadInt32(fileType) && s.ReadInt32(bitDepth) && s.ReadInt32(compression) &&
          s.ReadInt32(tiledStorage) && s.ReadInt32(quality) && s.ReadFloat64(dwaCompressionLevel)))
        return false;
    // Level 3 has no depth mode of its own, so the old switch is converted: when set, it becomes
    // mode 1, ZNORMALIZED. When clear, depthMode keeps its value.
    if (level == 3) {
        if (legacyNormalizeDepth)
            depthMode = 1;
        return older();
    }
    if (!(s.ReadInt32(depthMode) && s.ReadBool(depthFlag) && s.ReadFloat64(depthRealA) && s.ReadFloat64(depthRealB)))
        return false;
    if (level < 5)
        return older();
    // Read into a local first, so a failed read leaves materialLink alone and an empty variant can
    // be turned into an empty link.
    HostVariant link;
    if (!s.ReadVariant(link))
        return false;
    materialLink = link.IsNone() ? HostVariant(HostLink()) : link;
    if (level < 6)
        return older();
    if (!(s.ReadInt32(lightGroupMode) && s.ReadBool(allLightGroups) && s.ReadString(lightGroups)))
        return false;
    if (level < 7)
        return older();
    if (!(s.ReadBool(denoise) && s.ReadInt32(cryptomatteType) && s.ReadInt32(cryptomatteDepth) &&
          s.ReadString(cryptomatteAttribute)))
        return false;
    if (level < 8)
        return older();
    if (!s.ReadInt32(secondaryRayVisibility))
        return false;
    if (level < 9)
        return older();
    // From level 9 on the stored value decides, and the fallback for older data is not applied.
    return s.ReadBool(environmentRaysToBlack);
}

// Fills v and marks the request as handled for a known id. For an unknown id or an empty path it
// returns false with v and flags untouched, so the caller can go on to its default handling.
bool AOVRecord::GetParameter(const DescriptionId& id, HostVariant& v, Int32& flags) const
{
    if (id.GetDepth() < 1)
        return false;
    auto i32 = [](Int32 x) { return HostVariant(x); };
    // Switches are handed out as the integers 0 and 1, the form that SetParameter turns back into
    // a bool.
    auto b32 = [](bool x) { return HostVariant(Int32(x ? 1 : 0)); };
    switch (id[0].id) {
    case AOV_ENABLED: v = b32(enabled); break;
    case AOV_NAME: v = HostVariant(name); break;
    case AOV_MULTIPASS_BITDEPTH: v = i32(multiPassBitDepth); break;
    case AOV_TYPE: v = i32(type); break;
    case AOV_FILTERTYPE: v = i32(filterType); break;
    case AOV_SCALE: v = HostVariant(scale); break;
    case AOV_TYPEOPTION: v = b32(typeOption); break;
    case AOV_LEGACY_NORMALIZEDEPTH: v = b32(legacyNormalizeDepth); break;
    case AOV_MOTION_FLAG_A: v = b32(motionFlagA); break;
    case AOV_MOTION_FLAG_B: v = b32(motionFlagB); break;
    case AOV_MOTION_INTEGER: v = i32(motionInteger); break;
    case AOV_MOTION_REAL_A: v = HostVariant(motionRealA); break;
    case AOV_MOTION_REAL_B: v = HostVariant(motionRealB); break;
    case AOV_MOTION_FLAG_C: v = b32(motionFlagC); break;
    case AOV_PUZZLEMATTE_MODE: v = i32(puzzleMatteMode); break;
    case AOV_PUZZLEMATTE_ID_A: v = i32(puzzleMatteIdA); break;
    case AOV_PUZZLEMATTE_ID_B: v = i32(puzzleMatteIdB); break;
    case AOV_PUZZLEMATTE_ID_C: v = i32(puzzleMatteIdC); break;
    case AOV_PUZZLEMATTE_FLAG: v = b32(puzzleMatteFlag); break;
    case AOV_DEPTH_MODE: v = i32(depthMode); break;
    case AOV_DEPTH_FLAG: v = b32(depthFlag); break;
    case AOV_DEPTH_REAL_A: v = HostVariant(depthRealA); break;
    case AOV_DEPTH_REAL_B: v = HostVariant(depthRealB); break;
    case AOV_MATERIAL_LINK: v = materialLink; break;
    case AOV_LIGHTGROUP_MODE: v = i32(lightGroupMode); break;
    case AOV_ALL_LIGHTGROUPS: v = b32(allLightGroups); break;
    case AOV_LIGHTGROUPS: v = HostVariant(lightGroups); break;
    case AOV_DENOISE: v = b32(denoise); break;
    case AOV_CRYPTOMATTE_TYPE: v = i32(cryptomatteType); break;
    case AOV_CRYPTOMATTE_DEPTH: v = i32(cryptomatteDepth); break;
    case AOV_CRYPTOMATTE_ATTRIBUTE: v = HostVariant(cryptomatteAttribute); break;
    case AOV_SECONDARY_RAY_VISIBILITY: v = i32(secondaryRayVisibility); break;
    case AOV_ENVIRONMENT_RAYS_TO_BLACK: v = b32(environmentRaysToBlack); break;
    // Computed on each request. Neither this nor AOV_OUTPUT_PATH has a case in SetParameter, so
    // both are read-only.
    case AOV_DISPLAYNAME: v = HostVariant(GetDisplayName()); break;
    case AOV_MULTIPASS_OUTPUT: v = b32(multiPassOutput); break;
    case AOV_DIRECT_OUTPUT: v = b32(directOutput); break;
    case AOV_DIRECT_PATH: v = HostVariant(directPath); break;
    case AOV_DATATYPE: v = i32(dataType); break;
    case AOV_FILETYPE: v = i32(fileType); break;
    case AOV_BITDEPTH: v = i32(bitDepth); break;
    case AOV_COMPRESSION: v = i32(compression); break;
    case AOV_TILED_STORAGE: v = i32(tiledStorage); break;
    case AOV_QUALITY: v = i32(quality); break;
    case AOV_DWA_LEVEL: v = HostVariant(dwaCompressionLevel); break;
    case AOV_OUTPUT_PATH: {
        // The record does not know its document, so the path is worked out for the active one.
        // With no host, document or render settings the value is an empty string.
        HostServices* host = kx::Host();
        HostDocument* doc = host ? host->GetActiveDocument() : nullptr;
        HostRenderSettings* rs = doc ? doc->GetActiveRenderSettings() : nullptr;
        v = HostVariant(rs ? GetOutputPath(rs, false) : HostString());
        break;
    }
    default: return false;
    }
    flags |= DESCFLAGS_HANDLED;
    return true;
}

// Stores one value and then runs Validate on the whole record. A refused value or an unknown id
// returns false before anything is changed.
bool AOVRecord::SetParameter(const DescriptionId& id, const HostVariant& v, Int32& flags)
{
    if (id.GetDepth() < 1)
        return false;
    // A number no 32-bit integer holds is refused for an integer or switch, never cut to one.
    bool whole = true;
    // Only 64-bit integers and floats can exceed the range, so other value types keep whole at
    // true. 2147483648 fails the test, 2147483647 passes.
    if (v.GetType() == HostVariant::Type::Int64) {
        const Int64 n = v.GetInt64();
        whole = n >= std::numeric_limits<Int32>::min() && n <= std::numeric_limits<Int32>::max();
    } else if (v.GetType() == HostVariant::Type::Float) {
        const double d = v.GetFloat();
        whole = std::isfinite(d) && d >= double(std::numeric_limits<Int32>::min()) &&
                d <= double(std::numeric_limits<Int32>::max());
    }
    const Int32 param = id[0].id;
    // These parameters keep the full double, so the range test does not apply to them: 1e12 is
    // accepted for AOV_DEPTH_REAL_B but refused for AOV_QUALITY.
    const bool real = param == AOV_MOTION_REAL_A || param == AOV_MOTION_REAL_B || param == AOV_DEPTH_REAL_A ||
                      param == AOV_DEPTH_REAL_B || param == AOV_DWA_LEVEL;
    if (!whole && !real)
        return false;
    // The integer is fetched only when the value fits. For a large real the 0 is a filler, since
    // the real cases read v.GetFloat() themselves.
    const Int32 i = whole ? v.GetInt32() : 0;
    const bool b = i != 0;
    switch (param) {
    case AOV_ENABLED: enabled = b; break;
    case AOV_NAME: name = v.GetString(); break;
    case AOV_MULTIPASS_BITDEPTH: multiPassBitDepth = i; break;
    // A plain assignment: unlike SetType, it does not reset typeOption, environmentRaysToBlack or
    // bitDepth for the new type. Only the corrections made by Validate follow.
    case AOV_TYPE: type = i; break;
    case AOV_FILTERTYPE: filterType = i; break;
    case AOV_SCALE: scale = v.GetVector(); break;
    case AOV_TYPEOPTION: typeOption = b; break;
    case AOV_LEGACY_NORMALIZEDEPTH: legacyNormalizeDepth = b; break;
    case AOV_MOTION_FLAG_A: motionFlagA = b; break;
    case AOV_MOTION_FLAG_B: motionFlagB = b; break;
    case AOV_MOTION_INTEGER: motionInteger = i; break;
    case AOV_MOTION_REAL_A: motionRealA = v.GetFloat(); break;
    case AOV_MOTION_REAL_B: motionRealB = v.GetFloat(); break;
    case AOV_MOTION_FLAG_C: motionFlagC = b; break;
    case AOV_PUZZLEMATTE_MODE: puzzleMatteMode = i; break;
    case AOV_PUZZLEMATTE_ID_A: puzzleMatteIdA = i; break;
    case AOV_PUZZLEMATTE_ID_B: puzzleMatteIdB = i; break;
    case AOV_PUZZLEMATTE_ID_C: puzzleMatteIdC = i; break;
    case AOV_PUZZLEMATTE_FLAG: puzzleMatteFlag = b; break;
    case AOV_DEPTH_MODE: depthMode = i; break;
    case AOV_DEPTH_FLAG: depthFlag = b; break;
    case AOV_DEPTH_REAL_A: depthRealA = v.GetFloat(); break;
    case AOV_DEPTH_REAL_B: depthRealB = v.GetFloat(); break;
    case AOV_MATERIAL_LINK:
        // Only a link can be stored with the record; anything else would be lost on saving.
        if (v.IsNone())
            materialLink = HostVariant(HostLink());
        else if (v.GetType() == HostVariant::Type::Link)
            materialLink = v;
        else
            return false;
        break;
    case AOV_LIGHTGROUP_MODE: lightGroupMode = i; break;
    case AOV_ALL_LIGHTGROUPS: allLightGroups = b; break;
    case AOV_LIGHTGROUPS: lightGroups = v.GetString(); break;
    case AOV_DENOISE: denoise = b; break;
    case AOV_CRYPTOMATTE_TYPE: cryptomatteType = i; break;
    case AOV_CRYPTOMATTE_DEPTH: cryptomatteDepth = i; break;
    case AOV_CRYPTOMATTE_ATTRIBUTE: cryptomatteAttribute = v.GetString(); break;
    case AOV_SECONDARY_RAY_VISIBILITY: secondaryRayVisibility = i; break;
    case AOV_ENVIRONMENT_RAYS_TO_BLACK: environmentRaysToBlack = b; break;
    case AOV_MULTIPASS_OUTPUT: multiPassOutput = b; break;
    case AOV_DIRECT_OUTPUT: directOutput = b; break;
    case AOV_DIRECT_PATH: directPath = v.GetString(); break;
    case AOV_DATATYPE: dataType = i; break;
    case AOV_FILETYPE: fileType = i; break;
    case AOV_BITDEPTH: bitDepth = i; break;
    case AOV_COMPRESSION: compression = i; break;
    case AOV_TILED_STORAGE: tiledStorage = i; break;
    case AOV_QUALITY: quality = i; break;
    case AOV_DWA_LEVEL: dwaCompressionLevel = v.GetFloat(); break;
    default: return false;
    }
    flags |= DESCFLAGS_HANDLED;
    // Runs after each single change, so the order of several calls matters. With a type set and
    // PNG as the file type, a bit depth of FLOAT32 falls back to INTEGER8 at once; setting the
    // file type to EXR first lets it stay.
    Validate();
    return true;
}

// Changes the type together with the settings that depend on it, then lets Validate settle the
// rest.
void AOVRecord::SetType(Int32 typeId)
{
    const Int32 old = type;
    type = typeId;
    // Choosing the same type again must not reset what the user has changed since, so the defaults
    // are applied on a real change only.
    if (typeId != old) {
        const AOVTypeEntry* e = FindAOVTypeEntry(typeId);
        LWKX_ASSERT(e != nullptr);
        if (e) {
            // 0 means that the type has no option, and typeOption is left alone; 1 switches it on
            // and another value switches it off.
            if (e->option != 0)
                typeOption = e->option == 1;
            environmentRaysToBlack = typeId != AOV_TYPE_DEPTH;
            // A starting value that Validate may still lower: with JPG as the file type it ends as
            // INTEGER8 whatever the type's flag says.
            bitDepth = (e->flags & AOVFLAG_FLOAT32) ? AOV_BITS_FLOAT32 : AOV_BITS_FLOAT16;
        }
    }
    Validate();
}

// Brings dependent fields into a combination that can be written. The file type is settled first
// because the allowed bit depths and compressions follow from it. A record of type AOV_TYPE_NONE
// is left exactly as it is.
void AOVRecord::Validate()
{
    if (type == AOV_TYPE_NONE)
        return;
    const AOVTypeEntry* e = FindAOVTypeEntry(type);
    const Int32 kind = e ? e->kind : CHANNEL_NONE;
    if (dataType == AOV_DATA_POINT && fileType != AOV_FILE_EXR)
        fileType = AOV_FILE_EXR;
    // Tested separately from the data type, because a record just switched to this kind may still
    // hold RGB, which is corrected to POINT further down. Without this line, such a record with
    // PNG would keep PNG.
    if (kind == CHANNEL_WORLD)
        fileType = AOV_FILE_EXR;
    switch (fileType) {
    case AOV_FILE_EXR:
        // EXR is limited to the two float depths here, so INTEGER8 left over from a PNG setting
        // becomes FLOAT16.
        if (bitDepth != AOV_BITS_FLOAT16 && bitDepth != AOV_BITS_FLOAT32)
            bitDepth = AOV_BITS_FLOAT16;
        // An id from the TIFF range is not valid for EXR: 102 falls back to 1.
        if (!(compression == 0 || compression == 1 || (compression >= 200 && compression <= 207)))
            compression = 1;
        break;
    case AOV_FILE_TIF:
        // FLOAT16 is not among the depths accepted for TIFF, so a record with the default depth
        // drops to INTEGER8 when it is switched to TIFF.
        if (bitDepth != AOV_BITS_INTEGER8 && bitDepth != AOV_BITS_INTEGER16 && bitDepth != AOV_BITS_FLOAT32)
            bitDepth = AOV_BITS_INTEGER8;
        if (!(compression == 0 || compression == 1 || (compression >= 100 && compression <= 103)))
            compression = 1;
        break;
    case AOV_FILE_PNG:
        if (bitDepth != AOV_BITS_INTEGER8 && bitDepth != AOV_BITS_INTEGER16)
            bitDepth = AOV_BITS_INTEGER8;
        break;
    case AOV_FILE_TGA:
    case AOV_FILE_JPG: bitDepth = AOV_BITS_INTEGER8; break;
    default: break;
    }
    if (!IsDataTypeAllowed(dataType, type)) {
        // Takes the first allowed type in the order of the constants. A depth AOV that holds RGB
        // ends at SCALAR; a color AOV that holds SCALAR gets RGB. When none is allowed, the stored
        // value stays.
        for (Int32 d = AOV_DATA_RGB; d <= AOV_DATA_SCALAR; ++d) {
            if (IsDataTypeAllowed(d, type)) {
                dataType = d;
                break;
            }
        }
    }
    // A type without a row counts as unable to do either, so both switches go off.
    if (!e || (e->flags & AOVFLAG_NOMULTIPASS))
        multiPassOutput = false;
    if (!e || !(e->flags & AOVFLAG_DENOISE))
        denoise = false;
    // Set again on each pass, so switching direct output off for a Cryptomatte through
    // SetParameter does not last.
    if (type == AOV_TYPE_CRYPTOMATTE)
        directOutput = true;
    // Custom is exempt and keeps its stored choice. For the other material AOVs the renderer is
    // asked: supported types are capped at 1, refraction and transparency, so 3 becomes 1;
    // unsupported types go to 0.
    if (e && kind == CHANNEL_MATERIALAOV && type != AOV_TYPE_CUSTOM_ID) {
        if (SecondaryRaysSupported(*e)) {
            if (secondaryRayVisibility > 1)
                secondaryRayVisibility = 1;
        } else {
            secondaryRayVisibility = 0;
        }
    }
}

// An AOV without a type is inactive even when enabled. With requireOutput it must also go to the
// Multi-Pass image or to a direct file.
bool AOVRecord::IsActive(bool requireOutput) const
{
    if (type == AOV_TYPE_NONE)
        return false;
    if (!requireOutput)
        return enabled;
    return enabled && (multiPassOutput || directOutput);
}

// The user's name wins unless it is empty or made of spaces; then the default name of the type is
// used, or an empty string for a type without a row.
HostString AOVRecord::GetDisplayName() const
{
    // Trimming works on a copy, so the stored name keeps its spaces.
    HostString trimmed = name;
    TrimString(trimmed, U' ');
    if (!trimmed.IsEmpty())
        return trimmed;
    const AOVTypeEntry* e = FindAOVTypeEntry(type);
    return e ? HostString(e->defaultName) : HostString();
}

// Resolves the link inside the given document. The acceptance test is made here at each request,
// because a link can be stored without one and may lead to an element of another kind.
HostElement* AOVRecord::GetLinkedMaterial(const HostDocument* document) const
{
    if (!document || materialLink.GetType() != HostVariant::Type::Link)
        return nullptr;
    const HostLink link = materialLink.GetLink();
    HostElement* element = link.IsEmpty() ? nullptr : document->ResolveLink(link);
    return IsAcceptedLinkMaterial(element) ? element : nullptr;
}

HostElement* AOVRecord::GetLinkedMaterialUnresolved() const
{
    // The active document first, then the others: a copied AOV may link a material of another one.
    HostServices* host = kx::Host();
    if (!host)
        return nullptr;
    // The first index without a document ends the search. The result is from the first document in
    // which the link leads to an accepted material.
    for (Int32 i = 0; HostDocument* doc = host->GetOpenDocument(i); ++i)
        if (HostElement* found = GetLinkedMaterial(doc))
            return found;
    return nullptr;
}

// Stores the element's marker and not its pointer. Null clears the link.
void AOVRecord::SetMaterialLink(const HostElement* element)
{
    materialLink = HostVariant(element ? HostLink(element->GetMarker()) : HostLink());
}

bool AOVRecord::HasTypeOption() const
{
    const AOVTypeEntry* e = FindAOVTypeEntry(type);
    return e && e->option != 0;
}

bool AOVRecord::IsDeepCompatible() const
{
    // The row is tested as well as the flag, since TypeHasFlag is also false for an unknown type,
    // which must not count as compatible.
    return FindAOVTypeEntry(type) && !TypeHasFlag(type, AOVFLAG_NODEEP);
}

bool AOVRecord::SupportsMultiPass() const
{
    return FindAOVTypeEntry(type) && !TypeHasFlag(type, AOVFLAG_NOMULTIPASS);
}

bool AOVRecord::SupportsLightGroups() const
{
    return TypeHasFlag(type, AOVFLAG_LIGHTGROUPS);
}

bool AOVRecord::TypeSupportsDenoise() const
{
    return TypeHasFlag(type, AOVFLAG_DENOISE);
}

// Gives the constant name that the renderer setting uses and does not return null: other kinds,
// unsupported types and values outside 0 to 3 all yield the DISABLED name. Custom is accepted
// without asking the renderer.
const char* AOVRecord::GetSecondaryRayVisibilityName() const
{
    const AOVTypeEntry* e = FindAOVTypeEntry(type);
    if (e && e->kind == CHANNEL_MATERIALAOV && (type == AOV_TYPE_CUSTOM_ID || SecondaryRaysSupported(*e)) &&
        secondaryRayVisibility >= 0 && secondaryRayVisibility <= 3)
        return kSecondaryRayNames[secondaryRayVisibility];
    return kSecondaryRayNames[0];
}

// The type takes precedence over the stored setting: Main becomes RGBA when the caller asks for
// it, and depth is SCALAR whatever dataType holds.
Int32 AOVRecord::GetEffectiveDataType(bool mainAsRGBA) const
{
    if (type == AOV_TYPE_MAIN && mainAsRGBA)
        return AOV_DATA_RGBA;
    if (type == AOV_TYPE_DEPTH)
        return AOV_DATA_SCALAR;
    return dataType;
}

// Depth is excluded by type, so a leftover RGB in dataType does not make it count as color.
bool AOVRecord::HasColorData() const
{
    return type != AOV_TYPE_DEPTH && dataType != AOV_DATA_POINT && dataType != AOV_DATA_SCALAR;
}

double AOVRecord::GetOutputGamma() const
{
    // A positive override, such as the one from ApplyImageSettings, beats the rule by bit depth.
    if (gammaOverride > 0.0)
        return gammaOverride;
    // The comparison relies on the order of the constants: depths numbered below
    // AOV_BITS_INTEGER32 get 2.2, the others stay linear at 1.0.
    return bitDepth < AOV_BITS_INTEGER32 ? 2.2 : 1.0;
}

void AOVRecord::GetFileFormatInfo(LWBlockSinkFileFormatInfo& info) const
{
    FillFileFormatInfo(info, fileType, tiledStorage, compression, dwaCompressionLevel, quality);
}

// Appends to names without clearing it, so several AOVs can collect into one list. An RGBA AOV
// named "Sky" adds "Sky.R", "Sky.G", "Sky.B" and "Sky.A" when prefixed, or just the four letters
// otherwise. It returns false and adds nothing for an unknown type or data type.
bool AOVRecord::AddChannelNames(LWArray<LWString>& names, bool prefixed, bool mainAsRGBA,
                                const HostString& nameOverride) const
{
    if (!FindAOVTypeEntry(type))
        return false;
    const std::string base = HostToStdString(nameOverride.IsEmpty() ? GetDisplayName() : nameOverride);
    size_t channels = 0;
    // The Main exception comes first so that it gets four channels even when its stored data type
    // is RGB. Point data also uses four.
    if ((type == AOV_TYPE_MAIN && mainAsRGBA) ||
        (type != AOV_TYPE_DEPTH && (dataType == AOV_DATA_RGBA || dataType == AOV_DATA_POINT)))
        channels = 4;
    else if (type != AOV_TYPE_DEPTH && dataType == AOV_DATA_RGB)
        channels = 3;
    else if (type == AOV_TYPE_DEPTH || dataType == AOV_DATA_SCALAR) {
        // A single channel carries the bare name, without a suffix and regardless of prefixed.
        names.push_back(LWString(base));
        return true;
    } else
        return false;
    static const char* const suffixes[] = {"R", "G", "B", "A"};
    for (size_t c = 0; c < channels; ++c)
        names.push_back(LWString(prefixed ? base + "." + suffixes[c] : std::string(suffixes[c])));
    return true;
}

// Takes over the file type, bit depth, alpha choice and gamma from the host's regular image
// output. Compression, quality and the path are not touched.
void AOVRecord::ApplyImageSettings(const HostElement* renderSettings)
{
    // The type has to be set beforehand, because it decides below whether the data type may be
    // changed.
    LWKX_ASSERT(type != AOV_TYPE_NONE);
    const Int32 format = GetParamInt(renderSettings, RDATA_FORMAT);
    const Int32 depth = GetParamInt(renderSettings, RDATA_FORMATDEPTH);
    switch (format) {
    case FORMAT_EXR:
        fileType = AOV_FILE_EXR;
        bitDepth = depth == 1 ? AOV_BITS_FLOAT16 : AOV_BITS_FLOAT32;
        break;
    case FORMAT_TIFF:
        fileType = AOV_FILE_TIF;
        bitDepth = depth == 0 ? AOV_BITS_INTEGER8 : (depth == 1 ? AOV_BITS_INTEGER16 : AOV_BITS_FLOAT32);
        break;
    case FORMAT_PNG:
        fileType = AOV_FILE_PNG;
        bitDepth = depth == 1 ? AOV_BITS_INTEGER16 : AOV_BITS_INTEGER8;
        break;
    case FORMAT_TGA:
        fileType = AOV_FILE_TGA;
        bitDepth = AOV_BITS_INTEGER8;
        break;
    case FORMAT_JPEG:
        fileType = AOV_FILE_JPG;
        bitDepth = AOV_BITS_INTEGER8;
        break;
    default:
        fileType = AOV_FILE_EXR;
        bitDepth = AOV_BITS_FLOAT32;
        break;
    }
    // Alpha matters for color data only. The comparison counts on RGB and RGBA being numbered
    // before POINT and SCALAR, which keep their value.
    if (type != AOV_TYPE_DEPTH && dataType <= AOV_DATA_RGBA)
        dataType = GetParamBool(renderSettings, RDATA_ALPHACHANNEL) ? AOV_DATA_RGBA : AOV_DATA_RGB;
    // 32-bit float is written linear whatever the color profile is, so the profile is not read at
    // all. 16-bit float goes on to the profile test.
    if (bitDepth == AOV_BITS_FLOAT32) {
        gammaOverride = 1.0;
        return;
    }
    // An unset output profile is the host's default one, sRGB.
    HostColorProfile profile = HostColorProfile::SRGB();
    HostVariant stored;
    if (renderSettings &&
        renderSettings->GetParameter(DescriptionId(RDATA_COLORPROFILE), stored, 0)) {
        if (auto* data = static_cast<const ColorProfileData*>(stored.GetCustomData(CUSTOMDATATYPE_COLORPROFILE)))
            profile = data->profile;
    }
    // Both results are above zero, so GetOutputGamma returns them instead of its own rule:
    // half-float EXR with an sRGB profile gets 2.2, where the bit depth alone would give 1.0.
    gammaOverride = profile.IsSame(HostColorProfile::SRGB()) ? 2.2 : 1.0;
}

// ---------------------------------------------------------------- the data type's class

namespace {

// The checked way from the host's base pointer to a record: null for a null pointer or for a value
// of another data type. The callbacks below rely on it before they touch any field.
AOVRecord* AsRecord(CustomDataValue* v)
{
    return v && v->GetDataType() == LWAOV_DATATYPE ? static_cast<AOVRecord*>(v) : nullptr;
}

const AOVRecord* AsRecord(const CustomDataValue* v)
{
    return v && v->GetDataType() == LWAOV_DATATYPE ? static_cast<const AOVRecord*>(v) : nullptr;
}

} // namespace

// Allocated with kx::New, so it must be released through FreeData, which uses the matching
// kx::Delete.
CustomDataValue* LWAOVClass::AllocData()
{
    return kx::New<AOVRecord>();
}

void LWAOVClass::FreeData(CustomDataValue* data)
{
    AOVRecord* record = AsRecord(data);
    kx::Delete(record);
}

bool LWAOVClass::CopyData(const CustomDataValue* source, CustomDataValue* destination)
{
    const AOVRecord* s = AsRecord(source);
    AOVRecord* d = AsRecord(destination);
    // Both sides must be records; otherwise the destination is left unchanged and the host is told
    // that the copy failed.
    if (!s || !d)
        return false;
    *d = *s;
    return true;
}

Int32 LWAOVClass::Compare(const CustomDataValue* a, const CustomDataValue* b)
{
    const AOVRecord* x = AsRecord(a);
    const AOVRecord* y = AsRecord(b);
    // Zero means equal, and it is also the answer when either side is not a record.
    return x && y ? x->Compare(*y) : 0;
}

bool LWAOVClass::WriteData(const CustomDataValue* data, HostDataStream& stream)
{
    const AOVRecord* r = AsRecord(data);
    return r && r->Write(stream);
}

// The level comes from the host along with the stream and selects how many blocks the record
// reads.
bool LWAOVClass::ReadData(CustomDataValue* data, HostDataStream& stream, Int32 level)
{
    AOVRecord* r = AsRecord(data);
    return r && r->Read(stream, level);
}

void LWAOVClass::GetDefaultProperties(BaseContainer& settings) const
{
    settings.SetInt32(CUSTOMGUI_SETTINGS_SHOW, 1);
    settings.SetInt32(CUSTOMGUI_SETTINGS_GUI, LWAOV_GUI);
    // The data type is registered with its own GUI and with animation switched off.
    settings.SetBool(CUSTOMGUI_SETTINGS_ANIMATE, false);
}

bool LWAOVClass::GetParameter(const CustomDataValue* data, const DescriptionId& id, HostVariant& value,
                              Int32& flags)
{
    const AOVRecord* r = AsRecord(data);
    if (r && r->GetParameter(id, value, flags))
        return true;
    // Whatever the record did not handle, a foreign value included, is left to the shared default
    // with flags as they came in.
    return DefaultCustomDataParameter(flags);
}

bool LWAOVClass::SetParameter(CustomDataValue* data, const DescriptionId& id, const HostVariant& value,
                              Int32& flags)
{
    AOVRecord* r = AsRecord(data);
    if (r && r->SetParameter(id, value, flags))
        return true;
    return DefaultCustomDataParameter(flags);
}

bool LWAOVClass::LoadSubDescription(ParameterDescription& description, Int32& flags)
{
    HostServices* host = kx::Host();
    // The handled flag is set only when the host really loaded the description; the return value
    // comes from the shared default in both cases.
    if (host && host->LoadDescription(LWAOV_DATATYPE, description))
        flags |= DESCFLAGS_HANDLED;
    return DefaultCustomDataParameter(flags);
}

// One answer for all ids: the elements are available as long as the record itself is enabled. A
// value that is not a record gives false.
bool LWAOVClass::GetEnabling(const CustomDataValue* data, const DescriptionId& id)
{
    (void)id;
    const AOVRecord* r = AsRecord(data);
    return r && r->enabled;
}
