// The choice-list GUIs: string options, colour spaces, AOV and light-group references.
#include "DataTypeGuis.h"

#include "AOVList.h"
#include "ColorSettings.h"
#include "LWAOVRef.h"
#include "LightObject/LightGroups.h"
#include "OCIOConfigCache.h"
#include "base/Names.h"
#include "base/TextInputDialog.h"
#include "base/TexturePathResolver.h"
#include "base/Utils.h"

#include <kx/customdata.h>
#include <kx/elements.h>

#include <algorithm>
#include <climits>
#include <set>

namespace {

constexpr Int32 kGroup = 1000;
constexpr Int32 kList = 1002;
constexpr Int32 kMenuButton = 1003;
constexpr Int32 kLayoutScaleBoth = BFH_SCALEFIT | BFV_SCALEFIT;
// Popup command ids count up from here, so a chosen id minus this value is the position in the
// menu's list.
constexpr Int32 kMenuFirst = 900000;
constexpr Int32 kHostText = 130;
// The AOV type given to newly created AOVs, and the only type the AOV drop-down offers.
constexpr Int32 kCustomAOV = 39;

// Resource string with the name put in for its "#".
HostString WithName(Int32 id, const HostString& name)
{
    std::string text = HostToStdString(GetResourceText(id));
    const auto at = text.find('#');
    // Only the first "#" is replaced; a text without one comes back unchanged and does not show
    // the name.
    if (at != std::string::npos)
        text.replace(at, 1, HostToStdString(name));
    return StdToHostString(text);
}

HostDocument* ActiveDocument()
{
    HostServices* host = kx::Host();
    return host ? host->GetActiveDocument() : nullptr;
}

bool IsEmpty(const HostString& s)
{
    return s.ToUtf8().empty();
}

std::vector<std::string> Pieces(const HostString& text)
{
    std::vector<std::string> pieces = SplitString(HostToStdString(text), "\n");
    for (std::string& p : pieces)
        TrimChar(p, ' ');
    return pieces;
}

} // namespace

// --- shared by the lists ---

bool LWChoiceGuiBase::CoreMessage(Int32 id, const BaseContainer& msg)
{
    // The last seen id is kept per GUI, so each open list rebuilds itself once for a change.
    if (IsNewDocumentChange(id, msg))
        RefreshChoices();
    return true;
}

bool LWChoiceGuiBase::GetValue(TriState& value) const
{
    value.Add(m_value);
    return true;
}

void LWChoiceGuiBase::Select(Int32 entry)
{
    // The range is the full Int32 range so that -1, which the string options pass when the value
    // is empty, is not clamped to an entry.
    SetInt32(kList, entry, INT_MIN, INT_MAX, 1, false);
}

// --- LWStringOption ---

iCustomGUILWStringOption::iCustomGUILWStringOption(const BaseContainer& settings, void* hostData)
    : LWChoiceGuiBase(settings, hostData)
{
    const HostString ids = settings.GetString(KxFourCC("lwis"));
    HostString descriptions = settings.GetString(KxFourCC("lwds"));
    // Without descriptions the ids themselves become the visible labels.
    if (IsEmpty(descriptions))
        descriptions = ids;
    const auto idPieces = Pieces(ids), descriptionPieces = Pieces(descriptions);
    // Ids and descriptions pair up by position, and the surplus of the longer list is dropped:
    // three ids with two descriptions give two options.
    const size_t n = std::min(idPieces.size(), descriptionPieces.size());
    for (size_t i = 0; i < n; ++i)
        m_options.emplace_back(StdToHostString(idPieces[i]), StdToHostString(descriptionPieces[i]));
}

bool iCustomGUILWStringOption::CreateLayout()
{
    GroupBegin(kGroup, kLayoutScaleBoth, 2, 1, HostString(), 0);
    AddComboBox(kList, BFH_SCALEFIT);
    GroupEnd();
    return true;
}

bool iCustomGUILWStringOption::ShowValue()
{
    SetInt32(kList, 0, 0, INT_MAX, 1, m_tristate);
    RefreshChoices();
    return true;
}

void iCustomGUILWStringOption::RefreshChoices()
{
    // The entries are rebuilt from scratch, with the index in m_options as child id, so Command
    // can map a selection straight back to an option.
    FreeChildren(kList);
    const HostString value = m_value.GetString();
    Int32 selected = -1;
    for (size_t i = 0; i < m_options.size(); ++i) {
        AddChild(kList, Int32(i), m_options[i].second);
        if (!IsEmpty(value) && m_options[i].first.Compare(value) == 0)
            selected = Int32(i);
    }
    // A value that matches no option stays visible as an extra entry. With three options it gets
    // id 3, one past the range Command accepts, so picking it leaves the value alone.
    if (!IsEmpty(value) && selected < 0) {
        selected = Int32(m_options.size());
        AddChild(kList, selected, WithName(137, value));
    }
    Select(selected);
}

bool iCustomGUILWStringOption::Command(Int32 id, const BaseContainer& msg)
{
    if (id == kList) {
        const Int32 i = msg.GetInt32(MSG_ACTION_VALUE, -1);
        if (i >= 0 && i < Int32(m_options.size()) && m_options[size_t(i)].first.Compare(m_value.GetString()) != 0)
            m_value = HostVariant(m_options[size_t(i)].first);
    }
    // Runs before the parent is told, so the list already shows the new value. Id 1001 also
    // notifies the parent, but without changing the value here.
    RefreshChoices();
    if (id != kList && id != 1001)
        return false;
    NotifyParent();
    return true;
}

bool iCustomGUILWStringOption::SetValue(const TriState& value)
{
    // A value of another type keeps the previous string, while the tristate flag is still taken
    // over and shown.
    if (value.value.GetType() == HostVariant::Type::String)
        m_value = value.value;
    m_tristate = value.state == 1;
    ShowValue();
    return true;
}

// --- LWColorSpace ---

iCustomGUILWColorSpace::iCustomGUILWColorSpace(const BaseContainer& settings, void* hostData)
    : LWChoiceGuiBase(settings, hostData), m_listType(settings.GetInt32(KxFourCC("lwct"), 0))
{
}

bool iCustomGUILWColorSpace::CreateLayout()
{
    GroupBegin(kGroup, kLayoutScaleBoth, 2, 1, HostString(), 0);
    // A button instead of a drop-down: it carries the current label, and pressing it opens the
    // popup menu that Command builds.
    AddButton(kList, BFH_SCALEFIT, 0, 0, HostString());
    GroupEnd();
    return true;
}

bool iCustomGUILWColorSpace::ShowValue()
{
    SetString(kList, HostString());
    RefreshChoices();
    return true;
}

void iCustomGUILWColorSpace::RefreshChoices()
{
    // Cleared before the document is looked up, so without an active document the list is empty
    // and a set value is shown through text 137.
    m_entries.clear();
    if (HostDocument* doc = ActiveDocument()) {
        TexturePathResolver resolver(doc, nullptr, nullptr, 0, nullptr);
        // List types 0 and 1 both list colour spaces and differ in the flag passed on; 2 takes the
        // displays and 3 the views from the document's colour settings. Any other type leaves the
        // list empty.
        if (m_listType == 0 || m_listType == 1) {
            ListColorSpaces(m_entries, m_listType == 1, doc, &resolver);
        } else if (m_listType == 2 || m_listType == 3) {
            ColorSettings settings;
            settings.ReadFromDocument(doc, &resolver);
            for (const std::string& name : m_listType == 2 ? settings.displays : settings.views) {
                ColorSpaceEntry e;
                e.value = e.label = StdToHostString(name);
                m_entries.push_back(e);
            }
        }
    }
    const HostString value = m_value.GetString();
    HostString shown;
    bool found = false;
    for (const ColorSpaceEntry& e : m_entries)
        if (e.value.Compare(value) == 0) {
            shown = e.label;
            found = true;
        }
    // An empty value without a matching entry leaves the button blank.
    if (!found && !IsEmpty(value))
        shown = WithName(137, value);
    SetString(kList, shown);
}

bool iCustomGUILWColorSpace::Command(Int32 id, const BaseContainer& msg)
{
    (void)msg;
    if (id == kList) {
        BaseContainer menu;
        BuildColorSpaceMenu(menu, m_entries, m_value.GetString());
        const Int32 chosen = kx::ShowPopupMenu(this, INT_MAX, INT_MAX, menu, 524);
        // The id becomes an index into m_entries: 900003 picks entry 3. A result below kMenuFirst
        // or past the end of the list keeps the current value.
        if (chosen >= kMenuFirst && chosen - kMenuFirst < Int32(m_entries.size())) {
            // This refers into m_entries, which RefreshChoices clears below, so it must be used
            // before that call.
            const HostString& name = m_entries[size_t(chosen - kMenuFirst)].value;
            if (name.Compare(m_value.GetString()) != 0)
                m_value = HostVariant(name);
        }
    }
    RefreshChoices();
    if (id != kList && id != 1001)
        return false;
    NotifyParent();
    return true;
}

bool iCustomGUILWColorSpace::SetValue(const TriState& value)
{
    if (value.value.GetType() == HostVariant::Type::String)
        m_value = value.value;
    m_tristate = value.state == 1;
    ShowValue();
    return true;
}

// --- LWAOVRef ---

bool CreateCustomAOV(HostString& name)
{
    const AOVTypeEntry* custom = FindAOVTypeEntry(kCustomAOV);
    HostString entered;
    // The name is asked for before the document and its settings are looked up, so the function
    // can still return false after the user has confirmed a name.
    if (!AskForName(GetResourceText(129), GetResourceText(125), HostString(custom ? custom->defaultName : "Custom"),
                    entered))
        return false;
    HostDocument* doc = ActiveDocument();
    BaseVideoPost* videoPost = doc ? GetRendererSettingsEnsuringMultiPass(doc) : nullptr;
    BaseContainer* settings = videoPost ? videoPost->GetDataInstance() : nullptr;
    if (!settings)
        return false;
    AOVRecord record;
    record.SetDefaults();
    record.SetType(kCustomAOV);
    record.name = entered;
    // Made unique against the stored settings before the record is added to the list, so the
    // record is not compared with itself.
    record.MakeNameUnique(*settings);
    AOVList list = ReadAOVList(*settings);
    list.push_back(record);
    if (!WriteAOVList(*settings, list))
        return false;
    // The display name is returned, and only after the list was written, because RefreshChoices
    // matches the stored reference against display names.
    name = record.GetDisplayName();
    return true;
}

bool iCustomGUILWAOVRef::CreateLayout()
{
    GroupBegin(kGroup, kLayoutScaleBoth, 1, 1, HostString(), 0);
    AddComboBox(kList, BFH_SCALEFIT);
    GroupEnd();
    return true;
}

bool iCustomGUILWAOVRef::ShowValue()
{
    SetInt32(kList, 0, 0, INT_MAX, 1, m_tristate);
    RefreshChoices();
    return true;
}

HostString iCustomGUILWAOVRef::CurrentName(bool& readable) const
{
    readable = true;
    // The reference may be held as a plain string or as LWAOVRef custom data. Custom data of
    // another type raises an assertion and clears readable; any remaining type reads as an empty
    // name.
    if (m_value.GetType() == HostVariant::Type::String)
        return m_value.GetString();
    if (m_value.GetType() == HostVariant::Type::CustomData) {
        if (const CustomDataValue* data = m_value.GetCustomData(LWAOVREF_DATATYPE))
            return static_cast<const LWAOVRef*>(data)->name;
        ReportAssertion(__FILE__, __LINE__);
        readable = false;
    }
    return HostString();
}

// Keeps the form of the value: a custom-data reference is replaced by a new LWAOVRef and a string
// by a string, so the parent gets back the kind it set. Custom data of another type is left
// untouched.
void iCustomGUILWAOVRef::SetName(const HostString& name)
{
    if (m_value.GetType() == HostVariant::Type::CustomData) {
        if (m_value.GetCustomData(LWAOVREF_DATATYPE))
            m_value = kx::MakeCustomDataVariant(LWAOVREF_DATATYPE, LWAOVRef(name));
        return;
    }
    m_value = HostVariant(name);
}

void iCustomGUILWAOVRef::RefreshChoices()
{
    // Without an active document the AOVs of the last refresh stay in the list.
    if (HostDocument* doc = ActiveDocument()) {
        AOVList list;
        GetDocumentAOVList(doc, list);
        m_aovs.assign(list.begin(), list.end());
        // The stable sort keeps AOVs with equal display names in document order.
        std::stable_sort(m_aovs.begin(), m_aovs.end(), [](const AOVRecord& a, const AOVRecord& b) {
            return a.GetDisplayName().Compare(b.GetDisplayName()) < 0;
        });
    }
    FreeChildren(kList);
    AddChild(kList, 0, GetResourceText(132));
    AddChild(kList, 1, GetResourceText(133));
    bool readable = true;
    const HostString name = CurrentName(readable);
    Int32 selected = -1;
    for (size_t p = 0; p < m_aovs.size(); ++p) {
        // Other types are skipped but still count in p, so the ids have gaps: custom AOVs at
        // positions 0 and 3 get ids 2 and 5. Command relies on this when it indexes m_aovs with
        // entry - 2.
        if (m_aovs[p].type != kCustomAOV)
            continue;
        const HostString shown = m_aovs[p].GetDisplayName();
        AddChild(kList, 2 + Int32(p), shown);
        if (!IsEmpty(name) && shown.Compare(name) == 0)
            selected = 2 + Int32(p);
    }
    if (!IsEmpty(name) && selected < 0) {
        // A name not found among the custom AOVs gets the id just past the whole list, which
        // Command ignores, so picking it keeps the reference.
        selected = 2 + Int32(m_aovs.size());
        AddChild(kList, selected, WithName(134, name));
    }
    Select(selected < 0 ? 0 : selected);
}

bool iCustomGUILWAOVRef::Command(Int32 id, const BaseContainer& msg)
{
    if (id == kList) {
        const Int32 entry = msg.GetInt32(MSG_ACTION_VALUE, -1);
        HostString created;
        // Entry 0 clears the reference and entry 1 creates an AOV. If creating fails the name
        // stays, and the refresh below moves the selection from the action entry back to the
        // current reference.
        if (entry == 0)
            SetName(HostString());
        else if (entry == 1 && CreateCustomAOV(created))
            SetName(created);
        else if (entry >= 2 && entry - 2 < Int32(m_aovs.size()))
            SetName(m_aovs[size_t(entry - 2)].GetDisplayName());
    }
    RefreshChoices();
    if (id != kList && id != 1001)
        return false;
    NotifyParent();
    return true;
}

bool iCustomGUILWAOVRef::SetValue(const TriState& value)
{
    const bool text = value.value.GetType() == HostVariant::Type::String;
    const bool ref = value.value.GetType() == HostVariant::Type::CustomData &&
                     value.value.GetAnyCustomData() &&
                     value.value.GetAnyCustomData()->GetDataType() == LWAOVREF_DATATYPE;
    // Unlike the other lists, a value of an unsupported type is not ignored but resets the
    // reference to an empty string.
    m_value = text || ref ? value.value : HostVariant(HostString());
    m_tristate = value.state == 1;
    ShowValue();
    return true;
}

// --- LWLightGroupRef ---

namespace {

// The set gives the names sorted and without duplicates; it is empty without an active document.
std::set<std::string> DocumentGroups()
{
    std::set<std::string> names;
    if (HostDocument* doc = ActiveDocument())
        CollectLightGroupNames(names, doc);
    return names;
}

} // namespace

bool CreateLightGroupName(HostString& name)
{
    if (!ActiveDocument())
        return false;
    std::string proposal = "LightGroup";
    const std::set<std::string> taken = DocumentGroups();
    // The proposal is made unique before the dialog opens, so confirming it unchanged gives a free
    // name.
    if (taken.count(proposal))
        MakeNameUniqueInSet(proposal, taken);
    HostString entered;
    if (!AskForName(GetResourceText(126), GetResourceText(125), StdToHostString(proposal), entered))
        return false;
    // The user may type a name that is already taken, so the entered text is checked again against
    // the same set.
    std::string unique = HostToStdString(entered);
    if (taken.count(unique))
        MakeNameUniqueInSet(unique, taken);
    name = StdToHostString(unique);
    return true;
}

bool iCustomGUILWLightGroupRef::CreateLayout()
{
    GroupBegin(kGroup, kLayoutScaleBoth, 2, 1, HostString(), 0);
    AddComboBox(kList, BFH_SCALEFIT);
    AddPopupButton(kMenuButton, BFH_FIT);
    GroupEnd();
    return true;
}

bool iCustomGUILWLightGroupRef::ShowValue()
{
    SetInt32(kList, 0, 0, INT_MAX, 1, m_tristate);
    RefreshChoices();
    return true;
}

void iCustomGUILWLightGroupRef::RefreshChoices()
{
    // The groups are replaced only when a document is active; otherwise the previous ones stay.
    if (ActiveDocument()) {
        m_groups.clear();
        for (const std::string& g : DocumentGroups())
            m_groups.push_back(StdToHostString(g));
    }
    const HostString value = m_value.GetString();
    FreeChildren(kList);
    AddChild(kList, 0, GetResourceText(132));
    AddChild(kList, 1, GetResourceText(135));
    Int32 selected = -1;
    for (size_t i = 0; i < m_groups.size(); ++i) {
        AddChild(kList, 2 + Int32(i), m_groups[i]);
        if (!IsEmpty(value) && m_groups[i].Compare(value) == 0)
            selected = 2 + Int32(i);
    }
    // Must be read before the extra entry below sets selected, or a group missing from the
    // document would count as listed.
    const bool listed = selected >= 0;
    if (!IsEmpty(value) && !listed) {
        selected = 2 + Int32(m_groups.size());
        AddChild(kList, selected, WithName(136, value));
    }
    Select(selected < 0 ? 0 : selected);

    // Disabled entries get "&d&" appended to their text.
    auto entry = [](Int32 id, bool disabled) {
        HostString text = GetResourceText(id);
        return disabled ? StdToHostString(HostToStdString(text) + "&d&") : text;
    };
    BaseContainer menu;
    menu.SetString(kMenuFirst, GetResourceText(120));
    menu.Append(0, HostVariant(HostString()));
    // The first two actions need a group that exists in the document, the last two only a value
    // that is not empty.
    menu.SetString(kMenuFirst + 1, entry(121, !listed));
    menu.SetString(kMenuFirst + 2, entry(122, !listed));
    menu.Append(0, HostVariant(HostString()));
    menu.SetString(kMenuFirst + 3, entry(123, IsEmpty(value)));
    menu.SetString(kMenuFirst + 4, entry(124, IsEmpty(value)));
    SetPopupMenu(kMenuButton, menu);
}

bool iCustomGUILWLightGroupRef::Command(Int32 id, const BaseContainer& msg)
{
    // A copy of the old name, still needed for renaming in the document after a dialog has filled
    // in the new one.
    const HostString value = m_value.GetString();
    HostString name;
    if (id == kList) {
        const Int32 entry = msg.GetInt32(MSG_ACTION_VALUE, -1);
        if (entry == 0)
            m_value = HostVariant(HostString());
        else if (entry == 1 && CreateLightGroupName(name))
            m_value = HostVariant(name);
        else if (entry >= 2 && entry - 2 < Int32(m_groups.size()))
            m_value = HostVariant(m_groups[size_t(entry - 2)]);
    } else if (id == kMenuButton) {
        switch (msg.GetInt32(MSG_ACTION_VALUE, 0)) {
        case kMenuFirst:
            if (CreateLightGroupName(name))
                m_value = HostVariant(name);
            break;
        case kMenuFirst + 1:
            // Changes the name held by this reference only; the document's groups are not renamed.
            if (AskForName(GetResourceText(127), GetResourceText(125), value, name))
                m_value = HostVariant(name);
            break;
        case kMenuFirst + 2:
            if (HostDocument* doc = ActiveDocument();
                doc && AskForName(GetResourceText(128), GetResourceText(125), value, name)) {
                // Renames the group in the document first and then lets this reference follow, so
                // both carry the same name.
                RenameLightGroup(doc, value, name);
                m_value = HostVariant(name);
            }
            break;
        // Empties this reference only, whereas the next action also renames the group to an empty
        // name in the document.
        case kMenuFirst + 3: m_value = HostVariant(HostString()); break;
        case kMenuFirst + 4:
            if (HostDocument* doc = ActiveDocument()) {
                RenameLightGroup(doc, value, HostString());
                m_value = HostVariant(HostString());
            }
            break;
        default: break;
        }
    }
    // Rebuilds the popup menu along with the list, because which actions are enabled depends on
    // the value just set.
    RefreshChoices();
    if (id != 1001 && id != kList && id != kMenuButton)
        return false;
    // Reached for each handled gadget, even when a dialog was cancelled and the value did not
    // change.
    NotifyParent();
    return true;
}

bool iCustomGUILWLightGroupRef::SetValue(const TriState& value)
{
    if (value.value.GetType() == HostVariant::Type::String)
        m_value = value.value;
    m_tristate = value.state == 1;
    ShowValue();
    return true;
}
