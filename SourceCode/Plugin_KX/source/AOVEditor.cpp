// The AOV editor: five foldable sections over one record; every edit is validated and sent to the
// host as the parameter's new value.
#include "AOVEditor.h"

#include "DataTypeGuis.h"
#include "GraphMaterial.h"
#include "LightObject/LightGroups.h"
#include "base/Utils.h"

#include <kx/customdata.h>
#include <kx/elements.h>
#include <lw/lwaov.h>

#include <set>
#include <string>

namespace {

// Shows one AOV record in a dialog and carries each edit back into it. CreateLayout builds the
// gadgets under fixed ids, InitValues copies the record into them, and UpdateLayout hides, enables
// and refills them to suit the AOV type and file type. An edit goes the other way: Command picks
// the field by gadget id, validates the record, refreshes the layout and notifies the parent. The
// ids are what ties these methods together, so a new field needs its id in each of them. The
// edited state is m_record, with m_tristate marking a mixed selection.
constexpr Int32 kAll = BFH_SCALEFIT | BFV_TOP;
constexpr Int32 kLabelNarrow = 100;
constexpr Int32 kLabelWide = 210;
constexpr Int32 kBodyIndent = 10;
constexpr Int32 kListHeight = 100;

constexpr Int32 kGroupRoot = 2000;
constexpr Int32 kGroupType = 2001;
constexpr Int32 kFirstHeader = 2030;
// Section i has body 2025 + i and header 2030 + i, so the five sections fill 2025 to 2034 without
// a gap. A sixth body would take the id of the first header.
constexpr Int32 kFirstBody = 2025;
constexpr Int32 kLinkBox = 1003;
constexpr Int32 kLightGroupList = 1039;
constexpr Int32 kTypeNameResourceNone = 77;

// Header titles of the five sections (the AOV header's is replaced by the summary).
constexpr Int32 kSectionTitles[5] = {460, 461, 352, 462, 463};

// These show the record's value even for a mixed selection.
bool NeverMixed(Int32 id)
{
    return id == 1007 || id == 1008 || id == 1045 || id == 1046;
}

HostString Text(Int32 id)
{
    return GetResourceText(id);
}

} // namespace

AOVEditorGui::AOVEditorGui(const BaseContainer& settings, void* hostData, bool embedded)
    : iCustomGui(settings, hostData), m_embedded(embedded)
{
    // The record must hold valid defaults from the start, because CreateLayout reads its section
    // states before a value has been set.
    m_record.SetDefaults();
    if (m_embedded)
        for (bool& open : m_record.sectionOpen)
            open = true;
}

// The mixed state belongs to the whole record, not to a field: one flag makes each gadget show as
// mixed, apart from the ids listed in NeverMixed.
bool AOVEditorGui::Mixed(Int32 id) const
{
    return m_tristate && !NeverMixed(id);
}

// Adds just the header; the caller opens the matching body group next. A header that could not be
// made is stored as null and makes CreateLayout fail at its end.
void AOVEditorGui::AddSection(Int32 index, Int32 titleResource)
{
    BaseContainer settings;
    settings.SetBool(SECTIONHEADER_BAR, true);
    settings.SetString(SECTIONHEADER_TITLE, Text(titleResource));
    // The embedded editor's AOV header is a title only: its sections stay open.
    if (!(m_embedded && index == 0))
        settings.SetBool(SECTIONHEADER_FOLD, true);
    m_headers[index] = dynamic_cast<SectionHeaderGui*>(
        AddCustomGui(kFirstHeader + index, CUSTOMGUI_TABBAR, HostString(), BFH_SCALEFIT, 0, 0, settings));
}

bool AOVEditorGui::CreateLayout()
{
    if (!iCustomGui::CreateLayout())
        return false;
    // One labelled row: a two-column group with the label and the gadget.
    auto row = [&](Int32 group, Int32 label, Int32 labelResource, Int32 labelWidth) {
        // The group is left open for the gadget, so each use of this helper needs its own
        // GroupEnd.
        GroupBegin(group, kAll, 2, 0, HostString(), 0);
        AddStaticText(label, BFH_LEFT, labelWidth, 0, Text(labelResource));
    };
    auto checkRow = [&](Int32 group, Int32 label, Int32 resource, Int32 id) {
        row(group, label, resource, kLabelWide);
        AddCheckbox(id, BFH_LEFT, 0, 0, HostString());
        GroupEnd();
    };
    auto comboRow = [&](Int32 group, Int32 label, Int32 resource, Int32 id, Int32 firstEntry, Int32 count) {
        row(group, label, resource, kLabelWide);
        AddComboBox(id, BFH_SCALEFIT);
        // Entry i takes the text firstEntry + i, so the texts of a list must have consecutive ids.
        // A count of 0 leaves the list empty for UpdateLayout to fill.
        for (Int32 i = 0; i < count; ++i)
            AddChild(id, i, Text(firstEntry + i));
        GroupEnd();
    };
    auto numberRow = [&](Int32 group, Int32 label, Int32 resource, Int32 id) {
        row(group, label, resource, kLabelWide);
        AddEditNumberArrows(id, BFH_SCALEFIT);
        GroupEnd();
    };
    auto textRow = [&](Int32 group, Int32 label, Int32 resource, Int32 id) {
        row(group, label, resource, kLabelWide);
        AddEditText(id, BFH_SCALEFIT);
        GroupEnd();
    };
    auto body = [&](Int32 index) {
        // Also left open: the rows of the section follow, then a GroupEnd.
        GroupBegin(kFirstBody + index, kAll, 1, 0, HostString(), 0);
        GroupBorderSpace(kBodyIndent, 0, 0, 0);
    };
    // Several labelled gadgets in one two-column group.
    auto pair = [&](Int32 label, Int32 resource) { AddStaticText(label, BFH_LEFT, kLabelWide, 0, Text(resource)); };

    GroupBegin(kGroupRoot, kAll, 1, 0, HostString(), 0);
    AddSection(0, kSectionTitles[0]);
    body(0);
    GroupBegin(2003, kAll, 2, 0, HostString(), 0);
    AddStaticText(3000, BFH_LEFT, kLabelNarrow, 0, Text(317));
    AddCheckbox(1001, BFH_LEFT, 0, 0, HostString());
    GroupEnd();
    // This group and body 0 around it stay open until the end of the layout, so the other four
    // sections lie inside both. Folding the first section therefore hides the whole rest of the
    // editor.
    GroupBegin(kGroupType, kAll, 1, 0, HostString(), 0);
    row(2002, 3001, 321, kLabelNarrow);
    AddComboBox(1005, BFH_SCALEFIT);
    // The child id is the AOV type itself, so the combo's value can go straight to
    // FindAOVTypeEntry and SetType.
    for (const auto& [id, name] : BuildAOVTypeNameList())
        AddChild(1005, id, name);
    GroupEnd();

    // General.
    AddSection(1, kSectionTitles[1]);
    body(1);
    textRow(3002, 3003, 318, 1002);
    checkRow(2019, 3004, 319, 1040);
    comboRow(2004, 3005, 322, 1006, 414, 4);
    // From here on, the groups numbered 2004 to 2021 are the rows that depend on the type.
    // UpdateLayout hides that whole range and then shows what fits, so a new row of this sort
    // needs an id inside it.
    GroupBegin(2009, kAll, 2, 0, HostString(), 0);
    pair(3006, 339);
    AddComboBox(1007, BFH_SCALEFIT);
    for (Int32 i = 0; i < 3; ++i)
        AddChild(1007, i, Text(420 + i));
    pair(3007, 340);
    AddCheckbox(1008, BFH_LEFT, 0, 0, HostString());
    pair(3008, 341);
    AddEditNumberArrows(1009, BFH_SCALEFIT);
    pair(3009, 342);
    AddEditNumberArrows(1010, BFH_SCALEFIT);
    GroupEnd();
    GroupBegin(2005, kAll, 2, 0, HostString(), 0);
    // Unlike most labels, this one is written again by UpdateLayout, through its id 1048.
    pair(1048, 324);
    AddEditNumberArrows(1011, BFH_SCALEFIT);
    pair(1049, 325);
    AddEditNumberArrows(1012, BFH_SCALEFIT);
    pair(1050, 326);
    AddEditNumberArrows(1013, BFH_SCALEFIT);
    GroupEnd();
    row(2006, 3010, 343, kLabelWide);
    {
        BaseContainer settings, accept;
        // The keys of this container are the element types that the box takes. Drags are judged
        // separately, in Message.
        accept.SetInt32(ID_GRAPH_MATERIAL, 0);
        accept.SetInt32(Mmaterial, 0);
        settings.SetContainer(LINKBOX_ACCEPT, accept);
        m_linkBox = dynamic_cast<LinkBoxGui*>(
            AddCustomGui(kLinkBox, CUSTOMGUI_LINKBOX, HostString(), BFH_SCALEFIT, 0, 0, settings));
    }
    GroupEnd();
    checkRow(2007, 3011, 327, 1014);
    row(2008, 3012, 350, kLabelWide);
    // Left without entries here, because the choices depend on the type: UpdateLayout adds two, or
    // four for the custom type.
    AddComboBox(1045, BFH_SCALEFIT);
    GroupEnd();
    GroupBegin(2010, kAll, 2, 0, HostString(), 0);
    pair(3013, 328);
    AddCheckbox(1015, BFH_LEFT, 0, 0, HostString());
    pair(3014, 329);
    AddCheckbox(1016, BFH_LEFT, 0, 0, HostString());
    pair(3015, 330);
    AddEditNumberArrows(1017, BFH_SCALEFIT);
    pair(3016, 331);
    AddEditNumberArrows(1018, BFH_SCALEFIT);
    pair(3017, 332);
    AddEditNumberArrows(1019, BFH_SCALEFIT);
    pair(3018, 333);
    AddCheckbox(1020, BFH_LEFT, 0, 0, HostString());
    GroupEnd();
    GroupBegin(2011, kAll, 2, 0, HostString(), 0);
    pair(3019, 334);
    AddComboBox(1021, BFH_SCALEFIT);
    AddChild(1021, 0, Text(418));
    AddChild(1021, 1, Text(419));
    pair(3020, 335);
    AddEditNumberArrows(1022, BFH_SCALEFIT);
    pair(3021, 336);
    AddEditNumberArrows(1023, BFH_SCALEFIT);
    pair(3022, 337);
    AddEditNumberArrows(1024, BFH_SCALEFIT);
    pair(3023, 338);
    AddCheckbox(1025, BFH_LEFT, 0, 0, HostString());
    GroupEnd();
    GroupBegin(2020, kAll, 2, 0, HostString(), 0);
    pair(3024, 344);
    AddComboBox(1041, BFH_SCALEFIT);
    for (Int32 i = 0; i < 4; ++i)
        AddChild(1041, i, Text(345 + i));
    // The label has an id next to its field's because UpdateLayout enables and disables both
    // together.
    pair(1043, 348);
    AddEditText(1044, BFH_SCALEFIT);
    pair(3025, 349);
    AddEditNumberArrows(1042, BFH_SCALEFIT);
    GroupEnd();
    GroupBegin(2021, kAll, 2, 0, HostString(), 0);
    pair(0, 351);
    AddCheckbox(1046, BFH_LEFT, 0, 0, HostString());
    GroupEnd();
    GroupEnd(); // body 2026

    // Light groups.
    AddSection(2, kSectionTitles[2]);
    // Opened by hand instead of through the body helper, since this section puts its labels and
    // gadgets straight into two columns.
    GroupBegin(kFirstBody + 2, kAll, 2, 0, HostString(), 0);
    GroupBorderSpace(kBodyIndent, 0, 0, 0);
    pair(3026, 353);
    AddComboBox(1037, BFH_SCALEFIT);
    for (Int32 i = 0; i < 3; ++i)
        AddChild(1037, i, Text(354 + i));
    pair(3027, 357);
    AddCheckbox(1038, BFH_LEFT, 0, 0, HostString());
    pair(3028, 352);
    m_lightGroupList = dynamic_cast<ListViewGui*>(
        AddCustomGui(kLightGroupList, CUSTOMGUI_LISTVIEW, HostString(), BFH_SCALEFIT, 0, kListHeight, BaseContainer()));
    GroupEnd();

    // Multi-Pass.
    AddSection(3, kSectionTitles[3]);
    body(3);
    // The ids 3029 and, in the next section, 3032 lie outside the range that UpdateLayout hides,
    // so the two output switches stay visible for each type.
    checkRow(3029, 3030, 359, 1026);
    comboRow(2023, 3031, 320, 1004, 423, 3);
    GroupEnd();

    // Direct.
    AddSection(4, kSectionTitles[4]);
    body(4);
    checkRow(3032, 3033, 360, 1027);
    // Group 2024 holds the Direct settings but not their switch 1027. Disabling the group when
    // Direct output is off thus leaves the switch usable.
    GroupBegin(2024, kAll, 1, 0, HostString(), 0);
    GroupBegin(3034, kAll, 2, 0, HostString(), 0);
    pair(3035, 362);
    AddEditText(1028, BFH_SCALEFIT);
    pair(3036, 369);
    // Shows the resolved output path; UpdateLayout fills it and keeps it disabled, so it is for
    // reading.
    AddEditText(1036, BFH_SCALEFIT);
    GroupEnd();
    // This list and the next three get their entries from UpdateLayout, because they depend on the
    // AOV type, the data type or the file type.
    comboRow(2017, 3037, 363, 1029, 431, 0);
    comboRow(2018, 3038, 364, 1030, 435, 0);
    comboRow(2016, 3039, 361, 1031, 426, 0);
    comboRow(2015, 3040, 365, 1032, 440, 0);
    numberRow(2012, 3041, 368, 1034);
    numberRow(2013, 3042, 367, 1035);
    comboRow(2014, 3043, 366, 1033, 454, 2);
    GroupEnd(); // 2024
    GroupEnd(); // body 2029

    GroupEnd(); // 2001
    GroupEnd(); // body 2025
    GroupEnd(); // 2000

    // Headers and bodies have to agree from the first display on, so both take their state from
    // the record here.
    for (Int32 i = 0; i < 5; ++i) {
        if (!m_headers[i])
            return false;
        m_headers[i]->SetOpen(m_record.sectionOpen[i]);
        HideElement(kFirstBody + i, !m_record.sectionOpen[i]);
    }
    return true;
}

// Goes through a GadgetValue because the mixed state has to travel with the value.
void AOVEditorGui::ShowBool(Int32 id, bool value)
{
    GadgetValue v;
    v.value = HostVariant(value);
    v.tristate = Mixed(id);
    HostDialog::SetValue(id, v);
}

void AOVEditorGui::ShowInt(Int32 id, Int32 value, Int32 min, Int32 max, Int32 step)
{
    SetInt32(id, value, min, max, step, Mixed(id));
}

void AOVEditorGui::ShowReal(Int32 id, double value, double min, double max, double step, double min2, double max2)
{
    GadgetValue v;
    v.value = HostVariant(value);
    v.min = min, v.max = max, v.step = step, v.min2 = min2, v.max2 = max2;
    v.tristate = Mixed(id);
    HostDialog::SetValue(id, v);
}

void AOVEditorGui::ShowText(Int32 id, const HostString& text)
{
    SetString(id, text, Mixed(id));
}

bool AOVEditorGui::InitValues()
{
    constexpr Int32 kIntMin = -2147483647 - 1, kIntMax = 2147483647;
    AOVRecord& r = m_record;
    // Validation runs before the first gadget is filled, so the values shown are those that the
    // record keeps.
    r.Validate();
    ShowBool(1001, r.enabled);
    ShowInt(1005, r.type, kIntMin, kIntMax);
    ShowText(1002, r.name);
    ShowBool(1040, r.denoise);
    ShowInt(1006, r.filterType, 0, 3);
    ShowInt(1007, r.depthMode, 0, 2);
    ShowBool(1008, r.depthFlag);
    ShowReal(1009, r.depthRealA, 0.0, 10000.0, 0.1, -1e18, 1e18);
    ShowReal(1010, r.depthRealB, 0.0, 10000.0, 0.1, -1e18, 1e18);
    ShowReal(1011, r.scale.x, -10.0, 10.0, 0.001, -1000.0, 1000.0);
    ShowReal(1012, r.scale.y, -10.0, 10.0, 0.001, -1000.0, 1000.0);
    ShowReal(1013, r.scale.z, -10.0, 10.0, 0.001, -1000.0, 1000.0);
    ShowBool(1014, r.typeOption);
    ShowInt(1045, r.secondaryRayVisibility, 0, 3);
    ShowBool(1015, r.motionFlagA);
    ShowBool(1016, r.motionFlagB);
    ShowInt(1017, r.motionInteger, 0, 1024);
    ShowReal(1018, r.motionRealA, -1.0, 1.0, 0.001, -1.0, 1.0);
    ShowReal(1019, r.motionRealB, -1.0, 1.0, 0.001, -1.0, 1.0);
    ShowBool(1020, r.motionFlagC);
    ShowInt(1021, r.puzzleMatteMode, 0, 1);
    ShowInt(1022, r.puzzleMatteIdA, 0, 100);
    ShowInt(1023, r.puzzleMatteIdB, 0, 100);
    ShowInt(1024, r.puzzleMatteIdC, 0, 100);
    ShowBool(1025, r.puzzleMatteFlag);
    ShowInt(1041, r.cryptomatteType, 0, 3);
    ShowText(1044, r.cryptomatteAttribute);
    ShowInt(1042, r.cryptomatteDepth, 1, 20);
    ShowBool(1046, r.environmentRaysToBlack);
    ShowInt(1037, r.lightGroupMode, 0, 2);
    ShowBool(1038, r.allLightGroups);
    ShowBool(1026, r.multiPassOutput);
    ShowInt(1004, r.multiPassBitDepth, 0, 2);
    ShowBool(1027, r.directOutput);
    ShowText(1028, r.directPath);
    ShowInt(1029, r.dataType, 0, 3);
    ShowInt(1030, r.fileType, 0, 4);
    ShowInt(1031, r.bitDepth, 0, 4);
    ShowInt(1032, r.compression, 0, 207);
    ShowReal(1034, r.dwaCompressionLevel, 0.0, 400.0, 0.001, 0.0, 400.0);
    ShowInt(1035, r.quality, 10, 100);
    ShowInt(1033, r.tiledStorage, 0, 1);
    // A link that no longer resolves shows an empty box; the stored link stays.
    if (m_linkBox)
        m_linkBox->SetLink(r.GetLinkedMaterialUnresolved());
    // Has to come last: it empties and refills several combo lists, then sets their values again.
    UpdateLayout();
    return true;
}

namespace {

// Empty when there is no host, no active document or no active render settings.
HostString ResolvedOutputPath(const AOVRecord& record)
{
    HostServices* host = kx::Host();
    HostDocument* doc = host ? host->GetActiveDocument() : nullptr;
    HostRenderSettings* rs = doc ? doc->GetActiveRenderSettings() : nullptr;
    return rs ? record.GetOutputPath(rs, true) : HostString();
}

} // namespace

bool AOVEditorGui::Command(Int32 id, const BaseContainer& msg)
{
    const HostVariant* found = msg.Find(MSG_ACTION_VALUE);
    // A header click needs no value, so a message without one goes on with an empty variant
    // instead of being turned away.
    const HostVariant v = found ? *found : HostVariant();
    AOVRecord& r = m_record;
    bool handled = true;
    switch (id) {
    case 1001: r.enabled = v.GetBool(); break;
    case 1008: r.depthFlag = v.GetBool(); break;
    case 1014: r.typeOption = v.GetBool(); break;
    case 1015: r.motionFlagA = v.GetBool(); break;
    case 1016: r.motionFlagB = v.GetBool(); break;
    case 1020: r.motionFlagC = v.GetBool(); break;
    case 1025: r.puzzleMatteFlag = v.GetBool(); break;
    case 1026: r.multiPassOutput = v.GetBool(); break;
    case 1027: r.directOutput = v.GetBool(); break;
    case 1038: r.allLightGroups = v.GetBool(); break;
    case 1040: r.denoise = v.GetBool(); break;
    case 1046: r.environmentRaysToBlack = v.GetBool(); break;
    case 1004: r.multiPassBitDepth = v.GetInt32(); break;
    case 1006: r.filterType = v.GetInt32(); break;
    case 1007: r.depthMode = v.GetInt32(); break;
    case 1009: r.depthRealA = v.GetFloat(); break;
    case 1010: r.depthRealB = v.GetFloat(); break;
    case 1011: r.scale.x = v.GetFloat(); break;
    case 1012: r.scale.y = v.GetFloat(); break;
    case 1013: r.scale.z = v.GetFloat(); break;
    case 1017: r.motionInteger = v.GetInt32(); break;
    case 1018: r.motionRealA = v.GetFloat(); break;
    case 1019: r.motionRealB = v.GetFloat(); break;
    case 1021: r.puzzleMatteMode = v.GetInt32(); break;
    case 1022: r.puzzleMatteIdA = v.GetInt32(); break;
    case 1023: r.puzzleMatteIdB = v.GetInt32(); break;
    case 1024: r.puzzleMatteIdC = v.GetInt32(); break;
    case 1029: r.dataType = v.GetInt32(); break;
    case 1030: r.fileType = v.GetInt32(); break;
    case 1031: r.bitDepth = v.GetInt32(); break;
    case 1032: r.compression = v.GetInt32(); break;
    case 1033: r.tiledStorage = v.GetInt32(); break;
    case 1034: r.dwaCompressionLevel = v.GetFloat(); break;
    case 1035: r.quality = v.GetInt32(); break;
    case 1037: r.lightGroupMode = v.GetInt32(); break;
    case 1041: r.cryptomatteType = v.GetInt32(); break;
    case 1042: r.cryptomatteDepth = v.GetInt32(); break;
    case 1045: r.secondaryRayVisibility = v.GetInt32(); break;
    case 1005: {
        // Only a type of the table: the combo offers no other, and SetType takes the type's row.
        const Int32 type = v.GetInt32();
        if (FindAOVTypeEntry(type))
            r.SetType(type);
        break;
    }
    // The name is stored as typed, blanks included; SummaryTitle trims its own copy.
    case 1002: r.name = v.GetString(); break;
    case 1028: r.directPath = v.GetString(); break;
    case 1044: r.cryptomatteAttribute = v.GetString(); break;
    case kLinkBox: r.materialLink = HostVariant(v.GetLink()); break;
    // The stored text is rebuilt from the checked rows, one name per line: with "key" and "rim"
    // checked it becomes "key\nrim\n". Column 2 holds the plain name, while column 1 may carry the
    // wording for a missing group and must not be stored.
    case kLightGroupList: {
        std::string text;
        if (m_lightGroupList)
            for (const BaseContainer& row : m_lightGroupList->GetRows())
                if (row.GetBool(0)) {
                    text += row.GetString(2).ToUtf8();
                    text += '\n';
                }
        r.lightGroups = HostString(text.c_str());
        break;
    }
    default:
        // Ids 2030 to 2034 are the section headers, and a click flips the stored state of that
        // section. Other ids from 1000 to 1047 without a case of their own change no field but
        // still count as handled; ids beyond that are refused.
        if (id >= kFirstHeader && id < kFirstHeader + 5)
            r.sectionOpen[id - kFirstHeader] = !r.sectionOpen[id - kFirstHeader];
        else
            handled = id >= 1000 && id <= 1047;
        break;
    }
    if (!handled)
        return false;
    // Must come before the layout update and the notification, so that both work with the
    // corrected record.
    r.Validate();
    UpdateLayout();
    // A header toggle is a value change too, so that the open state travels with the value.
    NotifyParentOfValue(*this);
    return true;
}

Int32 AOVEditorGui::Message(const BaseContainer& msg, BaseContainer& result)
{
    // For a drop check, value 1 of the message is the target gadget and value 2 the dragged
    // element; the answer goes into value 1 of the result. The message is passed on to the base
    // class in either case.
    if (msg.GetId() == MSG_DROPCHECK && msg.GetInt32(1) == kLinkBox) {
        const HostVariant* dragged = msg.Find(2);
        result.SetBool(1, IsAcceptedLinkMaterial(dragged ? static_cast<HostElement*>(dragged->GetPointer()) : nullptr));
    }
    return iCustomGui::Message(msg, result);
}

bool AOVEditorGui::SetValue(const TriState& value)
{
    // Set before SetRecord, because filling the gadgets asks Mixed for each field.
    m_tristate = value.state == 1;
    const auto* record = static_cast<const AOVRecord*>(value.value.GetCustomData(LWAOV_DATATYPE));
    // A value that holds no AOV record is accepted, but the editor keeps the record it has.
    if (!record)
        return true;
    SetRecord(*record);
    return true;
}

void AOVEditorGui::SetRecord(const AOVRecord& record)
{
    m_record = record;
    // The copied record brings its own fold states, which would close sections that the embedded
    // editor has to keep open.
    if (m_embedded)
        for (bool& open : m_record.sectionOpen)
            open = true;
    InitValues();
}

// Hands out the whole record as one value, fold states included.
bool AOVEditorGui::GetValue(TriState& value) const
{
    value = TriState();
    value.Add(kx::MakeCustomDataVariant(LWAOV_DATATYPE, m_record));
    return true;
}

// Lists the union of the scene's groups and the selected ones. With "a" and "b" in the scene and
// "b" and "c" selected, the rows are "a" unchecked, "b" checked, and "c" checked with the wording
// for a missing group.
void AOVEditorGui::FillLightGroups()
{
    if (!m_lightGroupList)
        return;
    std::set<std::string> selected;
    m_record.GetLightGroups(selected);
    // An empty name stands for no group and would otherwise show up as a blank missing row.
    selected.erase(std::string());
    std::set<std::string> scene;
    HostServices* host = kx::Host();
    // Without an active document the scene set stays empty, so each selected group is listed as
    // missing.
    if (HostDocument* doc = host ? host->GetActiveDocument() : nullptr)
        CollectLightGroupNames(scene, doc);
    std::vector<BaseContainer> rows;
    rows.reserve(scene.size() + selected.size());
    auto add = [&rows](bool checked, const HostString& text, const std::string& name) {
        BaseContainer row;
        row.SetBool(0, checked);
        row.SetString(1, text);
        row.SetString(2, HostString(name.c_str()));
        rows.push_back(std::move(row));
    };
    for (const std::string& name : scene)
        add(selected.count(name) != 0, HostString(name.c_str()), name);
    // A selected group no light carries stays listed, so that it can be unchecked.
    const HostString missing = Text(358);
    for (const std::string& name : selected)
        if (!scene.count(name)) {
            HostString text = missing;
            // The text has a # as the place for the name. Just the display text is changed; the
            // plain name goes into column 2, where Command reads it.
            ReplaceAll(text, HostString("#"), HostString(name.c_str()));
            add(true, text, name);
        }
    m_lightGroupList->SetRows(rows);
}

// Joins name, type and outputs. An active AOV called "key" with both outputs on reads "key : type
// : text 80 / text 81 / text 79"; without a name the title starts at the type.
HostString AOVEditorGui::SummaryTitle() const
{
    const AOVRecord& r = m_record;
    if (r.type == AOV_TYPE_NONE)
        return Text(kTypeNameResourceNone);
    HostString name = r.name;
    // Trimming comes before the empty test, so a name made of spaces counts as no name.
    TrimString(name, U' ');
    std::string title;
    if (!name.IsEmpty())
        title += name.ToUtf8() + " : ";
    title += GetAOVTypeDisplayName(r.type).ToUtf8();
    // The embedded editor's title ends here, without the outputs and the active state.
    if (m_embedded)
        return HostString(title.c_str());
    if (r.IsActive(false)) {
        title += " : ";
        if (r.multiPassOutput)
            title += Text(80).ToUtf8();
        if (r.multiPassOutput && r.directOutput)
            title += " / ";
        if (r.directOutput)
            title += Text(81).ToUtf8();
        // With neither output on, no slash is written and text 79 follows the colon directly.
        if (r.multiPassOutput || r.directOutput)
            title += " / ";
        title += Text(79).ToUtf8();
    } else {
        title += " " + Text(82).ToUtf8() + Text(78).ToUtf8() + Text(83).ToUtf8();
    }
    return HostString(title.c_str());
}

// The steps build on each other: rows are hidden first and shown by type and file type afterwards,
// lists are refilled before their values are set, and section folding is applied after that. Runs
// after each edit, so every step has to give the same result when repeated.
void AOVEditorGui::UpdateLayout()
{
    const AOVRecord& r = m_record;
    const AOVTypeEntry* entry = FindAOVTypeEntry(r.type);
    const bool active = r.IsActive(false);
    const bool lightGroups = r.SupportsLightGroups();

    // 1. The sections' enabling.
    Enable(kGroupType, true);
    Enable(kFirstBody + 1, active);
    Enable(kFirstBody + 3, active && r.SupportsMultiPass());
    Enable(kFirstBody + 4, active);
    // Follows the Multi-Pass switch itself, which lies outside group 2023 and so can be turned on
    // again.
    Enable(2023, r.multiPassOutput);
    Enable(2024, r.directOutput);
    // 2. Every per-type group starts hidden.
    for (Int32 g = 2004; g <= 2021; ++g) {
        HideElement(g, true);
        // The steps below mostly just unhide, so without this reset the rows of the previous type
        // would stay on screen.
        Enable(g, active);
    }
    // 3.
    HideElement(2019, !r.TypeSupportsDenoise());
    HideElement(2020, r.type != AOV_TYPE_CRYPTOMATTE);
    Enable(1043, r.cryptomatteType == 3);
    Enable(1044, r.cryptomatteType == 3);
    // 4. The light-group list.
    if (lightGroups) {
        // The list is locked while the switch for all light groups is on, but it is still filled,
        // so the stored selection stays visible.
        if (m_lightGroupList)
            Enable(kLightGroupList, !r.allLightGroups);
        FillLightGroups();
    }
    // 5. By channel kind.
    bool environmentRow = false;
    // An unknown type counts as CHANNEL_NONE and shows no row of its own. The material case can
    // use entry without a test, because its kind was read from that entry.
    switch (entry ? entry->kind : CHANNEL_NONE) {
    case CHANNEL_WORLD:
        HideElement(2004, false);
        HideElement(2005, false);
        SetString(1048, Text(324));
        environmentRow = true;
        break;
    case CHANNEL_DEPTH:
        HideElement(2004, false);
        HideElement(2009, false);
        // The depth flag locks both numbers; their values stay in the record.
        Enable(1009, !r.depthFlag);
        Enable(1010, !r.depthFlag);
        environmentRow = true;
        break;
    case CHANNEL_MOTIONVECTOR: HideElement(2010, false); break;
    case CHANNEL_PUZZLEMATTE: HideElement(2011, false); break;
    case CHANNEL_MATERIALAOV: {
        const bool custom = r.type == AOV_TYPE_CUSTOM_ID;
        HideElement(2007, entry->option == 0);
        HideElement(2006, !custom);
        environmentRow = LW_RenderChannel_MaterialAOVSupportsSettingEnvironmentRaysToBlack(entry->coreName);
        // The list is emptied first, as this code runs after each edit and would otherwise add the
        // same entries again.
        FreeChildren(1045);
        AddChild(1045, 0, Text(456));
        AddChild(1045, 1, Text(457));
        if (custom) {
            AddChild(1045, 2, Text(458));
            AddChild(1045, 3, Text(459));
        }
        HideElement(2008, !(custom || LW_RenderChannel_MaterialAOVSupportsSecondaryRayVisibility(entry->coreName)));
        // The value has to be set again here, since the entries it refers to have just been
        // replaced.
        ShowInt(1045, r.secondaryRayVisibility, 0, 3);
        break;
    }
    default: break;
    }
    HideElement(2021, !environmentRow);
    // 6. File types: only EXR holds points.
    FreeChildren(1030);
    for (Int32 f = AOV_FILE_EXR; f <= AOV_FILE_JPG; ++f)
        if (f == AOV_FILE_EXR || r.dataType != AOV_DATA_POINT)
            AddChild(1030, f, Text(435 + f));
    // 7. By file type; the bit-depth and compression lists follow it.
    FreeChildren(1031);
    FreeChildren(1032);
    // The child id is the bit-depth value and picks its text as 426 + d, so a file type can offer
    // a subset and still show the right names.
    auto depths = [&](std::initializer_list<Int32> values) {
        for (Int32 d : values)
            AddChild(1031, d, Text(426 + d));
    };
    // Values 0 and 1 are shared; the others belong to one file type. EXR uses 200 to 207 with
    // texts 446 to 453, TIF uses 100 to 103 with texts 442 to 445, so the two ranges do not
    // collide.
    auto compressions = [&](Int32 first, Int32 count, Int32 resource) {
        AddChild(1032, 0, Text(440));
        AddChild(1032, 1, Text(441));
        for (Int32 i = 0; i < count; ++i)
            AddChild(1032, first + i, Text(resource + i));
    };
    switch (r.fileType) {
    case AOV_FILE_EXR:
        for (Int32 g : {2012, 2014, 2015, 2016})
            HideElement(g, false);
        depths({AOV_BITS_FLOAT16, AOV_BITS_FLOAT32});
        compressions(200, 8, 446);
        break;
    case AOV_FILE_TIF:
        for (Int32 g : {2014, 2015, 2016})
            HideElement(g, false);
        depths({AOV_BITS_INTEGER8, AOV_BITS_INTEGER16, AOV_BITS_FLOAT32});
        compressions(100, 4, 442);
        break;
    case AOV_FILE_PNG:
        // PNG shows the bit depth alone; its compression list stays empty and its row hidden.
        HideElement(2016, false);
        depths({AOV_BITS_INTEGER8, AOV_BITS_INTEGER16});
        break;
    case AOV_FILE_JPG: HideElement(2013, false); break;
    default: break;
    }
    // 8. The data types the type allows.
    FreeChildren(1029);
    // The entry's id is the data type, so leaving out a disallowed one does not shift the others.
    for (Int32 d = AOV_DATA_RGB; d <= AOV_DATA_SCALAR; ++d)
        if (IsDataTypeAllowed(d, r.type))
            AddChild(1029, d, Text(431 + d));
    // 9. Cryptomatte writes its own files.
    if (r.type == AOV_TYPE_CRYPTOMATTE) {
        // Has to follow the file-type step, which may just have shown these rows. Rows 2017 and
        // 2018 are still hidden from step 2, so Cryptomatte is left without file settings.
        for (Int32 g = 2012; g <= 2016; ++g)
            HideElement(g, true);
    } else {
        HideElement(2017, false);
        HideElement(2018, false);
    }
    // 10.
    ShowInt(1030, r.fileType, 0, 4);
    // The lists were emptied above, so their values are given to the gadgets once more.
    ShowInt(1029, r.dataType, 0, 3);
    ShowInt(1031, r.bitDepth, 0, 4);
    ShowInt(1032, r.compression, 0, 207);
    // Worked out anew after each edit, as the path depends on the record and the active render
    // settings.
    SetString(1036, ResolvedOutputPath(r));
    Enable(1036, false);
    {
        GadgetValue name;
        name.value = HostVariant(r.name);
        name.tristate = Mixed(1002);
        // The type's default name travels as help text, so the name field itself can stay empty in
        // the record.
        name.helpText = entry ? HostString(entry->defaultName) : HostString();
        HostDialog::SetValue(1002, name);
    }
    // 11. The summary header.
    if (m_headers[0])
        m_headers[0]->SetTitle(SummaryTitle());
    // 12. Sections.
    for (Int32 i = 0; i < 5; ++i) {
        if (m_headers[i])
            m_headers[i]->SetOpen(r.sectionOpen[i]);
        // Applied after the per-type steps and independent of them: those act on rows inside the
        // bodies, this on the bodies themselves.
        HideElement(kFirstBody + i, !r.sectionOpen[i]);
    }
    // 13.
    if (!lightGroups) {
        // Must follow the loop above, which may have just shown this section's body. When light
        // groups are supported, the header alone is shown here and the body keeps the fold state
        // from the loop.
        HideElement(kFirstHeader + 2, true);
        HideElement(kFirstBody + 2, true);
    } else {
        HideElement(kFirstHeader + 2, false);
    }
    // With no type chosen, the embedded editor disappears as a whole; any other type brings it
    // back.
    if (m_embedded)
        HideElement(kGroupRoot, r.type == AOV_TYPE_NONE);
    // 14.
    LayoutChanged(kGroupRoot);
}
