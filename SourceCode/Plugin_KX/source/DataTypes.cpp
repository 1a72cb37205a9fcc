/*
 * Connects the plug-in's data types and parameter GUIs to the host. RegisterDataTypes runs one
 * chain of registrations, in which RegisterGui takes a row of kGuis, installs a library for it and
 * hands the host a CustomGuiRegistration that refers to that row. When the host later needs a GUI,
 * CreateGui turns the row's id into an object of the matching class, and FreeGui deletes it.
 * Tables, libraries and type classes have static storage because the host goes on using them after
 * registration. Two separate functions at the end move a text between a graph string array and a
 * custom value.
 */
#include "DataTypes.h"

#include "AOVEditor.h"
#include "AOVRecord.h"
#include "DataTypeGuis.h"
#include "DataTypeGuisCurve.h"
#include "DataTypeGuisTable.h"
#include "DataTypeGuisFile.h"
#include "LWAOVRef.h"
#include "LWColorAlpha.h"

#include "base/BaseDataTypes.h"
#include "base/HostParams.h"
#include "base/LWFile.h"
#include "base/PFXCurve.h"
#include "base/Utils.h"

#include <kx/dialog.h>

#include <iterator>
#include <new>

namespace {

// The nothrow form makes a failed allocation come back as null, which CreateGui passes on to its
// caller.
template <typename Gui>
HostCustomGui* MakeGui(const BaseContainer& settings, void* hostData)
{
    return new (std::nothrow) Gui(settings, hostData);
}

} // namespace

// Each id in kGuis needs a case here. A row without one would still register, but the host would
// get null when it asks for the GUI.
HostCustomGui* CustomGuiRegistration::CreateGui(const BaseContainer& settings, void* hostData)
{
    switch (m_info.id) {
    case 1036234: return MakeGui<iCustomGUILWVector2>(settings, hostData);
    case 1040248: return MakeGui<iCustomGUILWSlider>(settings, hostData);
    case LWCOLORALPHA_GUI: return MakeGui<iCustomGUILWColorAlpha>(settings, hostData);
    // The attribute manager's editor; the AOV manager embeds its own.
    case LWAOV_GUI: return new (std::nothrow) AOVEditorGui(settings, hostData, false);
    case LWAOVREF_GUI: return MakeGui<iCustomGUILWAOVRef>(settings, hostData);
    case 1040184: return MakeGui<iCustomGUILWLightGroupRef>(settings, hostData);
    case 1040238: return MakeGui<iCustomGUILWStringOption>(settings, hostData);
    case 1040249: return MakeGui<iCustomGUILWColorSpace>(settings, hostData);
    case 1040253: return MakeGui<iCustomGUILWTextEditor>(settings, hostData);
    case LWPFXCURVE_GUI: return MakeGui<iCustomGUILWPFXCurve>(settings, hostData);
    case 1040231: return MakeGui<iCustomGUILWTable>(settings, hostData);
    case LWFILE_GUI: return MakeGui<iCustomGUILWFileAM>(settings, hostData);
    case LWFILEBUNDLE_GUI: return MakeGui<iCustomGUILWFileBundle>(settings, hostData);
    default: return nullptr;
    }
}

// The counterpart of the new in CreateGui, for all the GUI classes alike. Deleting null does
// nothing.
void CustomGuiRegistration::FreeGui(Int32 flag, HostCustomGui* gui)
{
    (void)flag;
    delete gui;
}

namespace {

// The host's own data types that GUIs edit.
constexpr Int32 kHostReal = 19;
constexpr Int32 kHostVector = 23;
constexpr Int32 kHostText = 130;

// These arrays must outlive registration: CustomGuiInfo stores just a pointer and a count, and
// GetDataTypes hands that pointer out.
constexpr Int32 kVectorTypes[] = {kHostVector};
constexpr Int32 kRealTypes[] = {kHostReal};
constexpr Int32 kTextTypes[] = {kHostText};
constexpr Int32 kColorAlphaTypes[] = {LWCOLORALPHA_DATATYPE};
constexpr Int32 kAOVTypes[] = {LWAOV_DATATYPE};
// The reference GUI edits two types, its own data type and a plain text parameter.
constexpr Int32 kAOVRefTypes[] = {LWAOVREF_DATATYPE, kHostText};
constexpr Int32 kFileTypes[] = {LWFILE_DATATYPE};
constexpr Int32 kFileBundleTypes[] = {1040227};
constexpr Int32 kCurveTypes[] = {LWPFXCURVE_DATATYPE};

// Keyword lists carry no count, so each ends with an entry whose name is null. This one holds
// nothing but that end mark, which still makes GetProperties answer a valid pointer instead of
// null.
const CustomGuiProperty kNoKeywords[] = {{0, 0, nullptr}};
const CustomGuiProperty kFileKeywords[] = {{2, KxFourCC("lwft"), "TYPE"},
                                           {2, KxFourCC("lwfl"), "LAYERS"},
                                           {2, KxFourCC("lwfc"), "COLORSPACE"},
                                           {0, 0, nullptr}};
const CustomGuiProperty kCurveKeywords[] = {{5, KxFourCC("lwcc"), "COLOR"}, {0, 0, nullptr}};
const CustomGuiProperty kStringOptionKeywords[] = {
    {4, KxFourCC("lwis"), "IDS"}, {4, KxFourCC("lwds"), "DESCRIPTIONS"}, {0, 0, nullptr}};
const CustomGuiProperty kColorSpaceKeywords[] = {{2, KxFourCC("lwct"), "TYPE"}, {0, 0, nullptr}};

// Yields the pointer and the count of one array together, so the two fields of a row cannot
// disagree. For kAOVRefTypes the count is 2.
#define LW_TYPES(table) table, Int32(std::size(table))

// The order must match the rows of kGuis, since RegisterGui uses the value as an index there and
// into its libraries. A new GUI needs an entry before GUI_COUNT, a row at the same place, a case
// in CreateGui and a call in RegisterDataTypes.
enum GuiIndex : size_t {
    GUI_VECTOR2,
    GUI_SLIDER,
    GUI_COLORALPHA,
    GUI_AOV,
    GUI_AOVREF,
    GUI_LIGHTGROUPREF,
    GUI_FILE,
    GUI_FILEBUNDLE,
    GUI_PFXCURVE,
    GUI_TABLE,
    GUI_STRINGOPTION,
    GUI_COLORSPACE,
    GUI_TEXTEDITOR,
    GUI_COUNT,
};

// CustomGuiRegistration keeps a reference to its row, so the table must live as long as the
// registrations. A forgotten last row would still compile and leave an entry with id 0 and null
// names.
const CustomGuiInfo kGuis[GUI_COUNT] = {
    {1036234, "LWVector2", "LWVECTOR2", 0, LW_TYPES(kVectorTypes), nullptr},
    {1040248, "LWSlider", "LWSLIDER", 0, LW_TYPES(kRealTypes), nullptr},
    {LWCOLORALPHA_GUI, "LWColorAlpha", "LWCOLORALPHA", 1, LW_TYPES(kColorAlphaTypes), nullptr},
    {LWAOV_GUI, "LWAOV", "LWAOV", 0, LW_TYPES(kAOVTypes), nullptr},
    {LWAOVREF_GUI, "LWAOVRef", "LWAOVREF", 0, LW_TYPES(kAOVRefTypes), nullptr},
    {1040184, "LWLightGroupRef", "LWLIGHTGROUPREF", 0, LW_TYPES(kTextTypes), nullptr},
    {LWFILE_GUI, "LWFile", "LWFILE", 1, LW_TYPES(kFileTypes), kFileKeywords},
    {1040227, "LWFileBundleGui", "LWFILEBUNDLEGUI", 3, LW_TYPES(kFileBundleTypes), kNoKeywords},
    {1040209, "LWPFXCurve", "LWPFXCURVE", 0, LW_TYPES(kCurveTypes), kCurveKeywords},
    {1040231, "LWTable", "LWPROXYOBJECTS", 0, LW_TYPES(kTextTypes), nullptr},
    {1040238, "LWStringOption", "LWSTRINGOPTION", 0, LW_TYPES(kTextTypes), kStringOptionKeywords},
    {1040249, "LWColorSpace", "LWCOLORSPACE", 0, LW_TYPES(kTextTypes), kColorSpaceKeywords},
    {1040253, "LWTextEditor", "LWTEXTEDITOR", 0, LW_TYPES(kTextTypes), kNoKeywords},
};

#undef LW_TYPES

// Installs the GUI's own library, then hands the host a new registration object.
bool RegisterGui(GuiIndex index)
{
    // The host keeps the libraries for the whole session.
    static CustomGuiLibrary libraries[GUI_COUNT];
    HostServices* host = kx::Host();
    if (!host)
        return false;
    const CustomGuiInfo& info = kGuis[index];
    CustomGuiLibrary& library = libraries[index];
    // Resets the slot to its defaults while its address, which the host is given next, stays the
    // same.
    library = CustomGuiLibrary{};
    // The size goes along with the version, so the host is told both about the structure it
    // receives. A refusal ends here, before any registration object is allocated.
    if (!host->InstallLibrary(info.id, CUSTOMGUI_LIBRARY_VERSION, &library, Int32(sizeof(library))))
        return false;
    PluginRegistration reg;
    reg.kind = PluginKind::CustomGui;
    reg.name = CStrToHostString(info.name);
    reg.info = info.flags;
    // Null when memory ran out: the host refuses it.
    reg.customGui = kx::New<CustomGuiRegistration>(info);
    return host->RegisterPlugin(reg);
}

// Needs both the host and the plug-in's own module path. If either is missing, the && chain
// answers false without making the call.
bool RegisterDescription(Int32 id, const char* name)
{
    HostServices* host = kx::Host();
    const HostPath* module = GetModulePath();
    return host && module && host->RegisterDescriptionResource(*module, id, CStrToHostString(name));
}

// Registered as a description resource only; RegisterDataTypes makes no data type call with this
// id.
constexpr Int32 kPostEffectsDescription = 1040188;

} // namespace

// For the colour, the AOV and the AOV reference the order is description, data type, then the GUI
// that edits it. Nothing is rolled back: whatever was registered before a refusal stays
// registered.
bool RegisterDataTypes()
{
    // The host keeps the classes for the whole session.
    static LWColorAlphaClass colorAlphaClass;
    static LWAOVClass aovClass;
    static LWAOVRefClass aovRefClass;
    // Each step only after every one before it succeeded.
    return RegisterBaseDataTypes() && RegisterGui(GUI_VECTOR2) && RegisterGui(GUI_SLIDER) &&
           RegisterDescription(LWCOLORALPHA_DATATYPE, "Dlwcoloralpha") &&
           RegisterCustomDataType(LWCOLORALPHA_DATATYPE, "LWColorAlpha", LWCOLORALPHA_TYPEINFO, &colorAlphaClass,
                                  LWCOLORALPHA_DISKLEVEL) &&
           RegisterGui(GUI_COLORALPHA) && RegisterDescription(LWAOV_DATATYPE, "Dlwaov") &&
           RegisterCustomDataType(LWAOV_DATATYPE, "LWAOV", LWAOV_TYPEINFO, &aovClass, LWAOV_DISKLEVEL) &&
           RegisterGui(GUI_AOV) && RegisterDescription(LWAOVREF_DATATYPE, "Dlwaovref") &&
           RegisterCustomDataType(LWAOVREF_DATATYPE, "LWAOVRef", LWAOVREF_TYPEINFO, &aovRefClass,
                                  LWAOVREF_DISKLEVEL) &&
           RegisterGui(GUI_AOVREF) && RegisterGui(GUI_LIGHTGROUPREF) && RegisterGui(GUI_FILE) &&
           RegisterGui(GUI_FILEBUNDLE) && RegisterDescription(kPostEffectsDescription, "Dlwposteffects") &&
           RegisterGui(GUI_PFXCURVE) && RegisterGui(GUI_TABLE) && RegisterGui(GUI_STRINGOPTION) &&
           RegisterGui(GUI_COLORSPACE) && RegisterGui(GUI_TEXTEDITOR);
}

namespace {

// Guards both conversions: the array must exist and the index must lie inside it. With a count of
// 3, indices 0 to 2 pass, while -1 and 3 fail.
bool HasString(const GraphValueArray& values, Int32 index)
{
    return values.strings && index >= 0 && index < values.count;
}

} // namespace

// The type is tested before the index, so a source that is not a string answers CONVERT_DEFAULT
// even when the index is bad. The destination is written only on CONVERT_OK.
Int32 CustomDataFromStringValue(Int32 sourceType, const GraphValueArray& source, Int32 index, HostString& destination)
{
    if (sourceType != GRAPHVALUE_STRING)
        return CONVERT_DEFAULT;
    if (!HasString(source, index))
        return CONVERT_FAILED;
    destination = source.strings[index];
    return CONVERT_OK;
}

// The mirror of CustomDataFromStringValue. It overwrites an existing slot and never grows the
// array, so the caller must have sized the destination beforehand.
Int32 CustomDataToStringValue(Int32 destinationType, const HostString& source, GraphValueArray& destination,
                              Int32 index)
{
    if (destinationType != GRAPHVALUE_STRING)
        return CONVERT_DEFAULT;
    if (!HasString(destination, index))
        return CONVERT_FAILED;
    destination.strings[index] = source;
    return CONVERT_OK;
}
