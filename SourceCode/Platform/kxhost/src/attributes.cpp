// The attribute manager: the parameters of one or more elements, each in its GUI (the custom GUI
// its description names at entry 21, else the default of its data type), with the tristate
// record of the elements' values. A GUI's action writes every element in one undo group.
#include "kxhost/customgui.h"
#include "kxhost/dialogtest.h"
#include "kxhost/document.h"
#include "kxhost/nodeview.h"
#include "kxhost/runtime.h"
#include "ui_internal.h"

#include <kx/description.h>
#include <kx/elements.h>
#include <kx/plugins.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>

namespace kxhost {

namespace {

constexpr Int32 kAttributesPluginId = 1000468;
constexpr Int32 kPreferencesPluginId = 1000466;
constexpr Int32 kFirstGadget = 10000;
// Labels sit apart from the gadgets so that they can be disabled with them.
constexpr Int32 kFirstLabel = 5000000;
constexpr Int32 kParamGroup = 9000;
constexpr Int32 kHostInt = 15, kHostReal = 19, kHostText = 130, kHostBool = 400006001;

bool KnownGui(Int32 id)
{
    return kxhost::FindCustomGui(id) || id == CUSTOMGUI_COLOR || id == CUSTOMGUI_TREEVIEW;
}

struct Param {
    DescriptionId id;
    BaseContainer settings;
    Int32 gadget = 0;
    Int32 label = 0;
    Int32 dataType = 0;
    HostCustomGui* gui = nullptr;
};

class AttributeManager : public HostAsyncDialog {
public:
    explicit AttributeManager(std::vector<HostElement*> elements, const char* title = "Attributes")
        : m_elements(std::move(elements)), m_title(title)
    {
    }

    bool CreateLayout() override
    {
        SetTitle(HostString(m_title));
        GroupBegin(kParamGroup, BFH_SCALEFIT | BFV_TOP, 2, 0, HostString(), 0);
        GroupBorderSpace(4, 4, 4, 4);
        AddParams();
        GroupEnd();
        return true;
    }

    // The description's shown parameters, in order: a parameter is shown when neither it nor a
    // group above it is hidden; a group only when it shows something.
    void AddParams()
    {
        m_params.clear();
        m_shown = ShownParams();
        for (Param p : m_shown)
            if (AddParam(p))
                m_params.push_back(p);
    }

    std::vector<Param> ShownParams() const
    {
        std::vector<Param> shown;
        ParameterDescription description;
        if (m_elements.empty() || !m_elements.front()->GetDescription(description))
            return shown;
        std::map<Int32, bool> shownGroups;
        std::function<bool(const DescriptionId&, Int32)> groupShown = [&](const DescriptionId& group, Int32 depth) {
            if (group.GetDepth() == 0 || group[0].id == DESCID_ROOT || depth > 64)
                return true;
            const BaseContainer* settings = description.FindParameter(group);
            if (!settings)
                return true;
            if (settings->GetBool(DESC_HIDE, false))
                return false;
            DescriptionId parent;
            return !description.GetParameterGroup(group, parent) || groupShown(parent, depth + 1);
        };
        std::set<Int32> groupsWithValues;
        for (Int32 i = 0; i < description.GetCount(); ++i) {
            const auto& entry = description.GetEntry(i);
            if (entry.id.GetDepth() != 1 || entry.id[0].dtype == DTYPE_GROUP ||
                entry.settings.GetBool(DESC_HIDE, false) || !groupShown(entry.group, 0))
                continue;
            // Every group above a shown parameter shows too.
            DescriptionId g = entry.group;
            for (Int32 depth = 0; g.GetDepth() > 0 && g[0].id != DESCID_ROOT && depth < 64; ++depth) {
                groupsWithValues.insert(g[0].id);
                DescriptionId parent;
                if (!description.GetParameterGroup(g, parent))
                    break;
                g = parent;
            }
        }
        // A group's members follow it, in description order, wherever they were added.
        std::map<Int32, std::vector<Int32>> members;
        std::vector<Int32> top;
        for (Int32 i = 0; i < description.GetCount(); ++i) {
            const auto& entry = description.GetEntry(i);
            const bool inGroup = entry.group.GetDepth() > 0 && entry.group[0].id != DESCID_ROOT &&
                                 description.FindParameter(entry.group) && entry.group[0].id != entry.id[0].id;
            (inGroup ? members[entry.group[0].id] : top).push_back(i);
        }
        std::vector<Int32> order;
        std::set<Int32> placed;
        std::function<void(Int32)> place = [&](Int32 index) {
            if (!placed.insert(index).second)
                return;
            order.push_back(index);
            const auto& entry = description.GetEntry(index);
            if (entry.id[0].dtype == DTYPE_GROUP)
                if (auto it = members.find(entry.id[0].id); it != members.end())
                    for (Int32 m : it->second)
                        place(m);
        };
        for (Int32 i : top)
            place(i);
        // Members of a group cycle stay where the description has them.
        for (Int32 i = 0; i < description.GetCount(); ++i)
            place(i);
        for (Int32 i : order) {
            const auto& entry = description.GetEntry(i);
            if (entry.settings.GetBool(DESC_HIDE, false) || entry.id.GetDepth() != 1 || !groupShown(entry.group, 0))
                continue;
            if (entry.id[0].dtype == DTYPE_GROUP && !groupsWithValues.count(entry.id[0].id))
                continue;
            Param p;
            p.id = entry.id;
            p.settings = entry.settings;
            p.dataType = entry.id[0].dtype;
            p.gadget = kFirstGadget + entry.id[0].id;
            p.label = kFirstLabel + entry.id[0].id;
            shown.push_back(p);
        }
        return shown;
    }

    // A write can change what the description shows (a mode that switches the page's layout, a
    // list that grew). The layout follows once the change reaches the dialogs from the main loop,
    // never inside the write: the GUI whose action wrote is still running then.
    bool CoreMessage(Int32 id, const BaseContainer& msg) override
    {
        if (id == COREMSG_DOCUMENTCHANGED && IsOpen() && ShownChanged()) {
            LayoutFlushGroup(kParamGroup);
            AddParams();
            LayoutChanged(kParamGroup);
            Refresh();
        }
        return HostAsyncDialog::CoreMessage(id, msg);
    }

    // Every value and enabling again. The layout stays: a write may come from inside a GUI's own
    // action, which must outlive it.
    void Refresh()
    {
        for (const Param& p : m_params)
            ShowParam(p);
    }

    bool InitValues() override
    {
        for (const Param& p : m_params)
            ShowParam(p);
        return true;
    }

    Int32 Message(const BaseContainer& msg, BaseContainer& result) override
    {
        if (msg.GetId() == MSG_ACTION) {
            if (const Param* p = FindParam(msg.GetInt32(MSG_ACTION_ID))) {
                const HostVariant* value = msg.Find(MSG_ACTION_VALUE);
                if (value)
                    Write(*p, *value);
                return 1;
            }
        }
        if (msg.GetId() == MSG_REQUEST_ELEMENTS) {
            auto* reply = static_cast<EditedElementsReply*>(msg.Find(2) ? msg.Find(2)->GetPointer() : nullptr);
            const Param* p = FindParam(msg.GetInt32(MSG_ACTION_ID));
            if (reply && p) {
                reply->parameter = p->id;
                reply->links.clear();
                for (HostElement* e : m_elements)
                    reply->links.emplace_back(e->GetMarker());
                return 1;
            }
            return 0;
        }
        return HostAsyncDialog::Message(msg, result);
    }

    bool Command(Int32 gadgetId, const BaseContainer& msg) override
    {
        // A description button tells its element.
        if (const Param* p = FindParam(gadgetId); p && !p->gui && p->dataType == DTYPE_BUTTON) {
            Press(*p);
            return true;
        }
        // The host's own fields report their value as a command.
        if (const Param* p = FindParam(gadgetId); p && !p->gui) {
            if (const HostVariant* value = msg.Find(MSG_ACTION_VALUE))
                Write(*p, *value);
            return true;
        }
        return false;
    }

    Int32 GadgetOf(Int32 parameterId, bool label = false) const
    {
        for (const Param& p : m_params)
            if (p.id[0].id == parameterId)
                return label ? p.label : p.gadget;
        return 0;
    }

    bool Edits(const HostElement* element) const
    {
        return std::find(m_elements.begin(), m_elements.end(), element) != m_elements.end();
    }

    bool SetById(Int32 parameterId, const HostVariant& value)
    {
        for (const Param& p : m_params)
            if (p.id[0].id == parameterId)
                return Write(DescriptionId(p.id), value);
        return false;
    }

private:
    bool ShownChanged() const
    {
        const std::vector<Param> now = ShownParams();
        if (now.size() != m_shown.size())
            return true;
        for (size_t i = 0; i < now.size(); ++i)
            if (now[i].id != m_shown[i].id || !(now[i].settings == m_shown[i].settings))
                return true;
        return false;
    }

    const Param* FindParam(Int32 gadget) const
    {
        for (const Param& p : m_params)
            if (p.gadget == gadget)
                return &p;
        return nullptr;
    }

    bool AddParam(Param& p)
    {
        const HostString name = p.settings.GetString(DESC_NAME);
        if (p.dataType == DTYPE_BUTTON) {
            AddStaticText(p.label, BFH_LEFT | BFV_TOP, 0, 0, HostString());
            return AddButton(p.gadget, BFH_LEFT, 0, 0, name);
        }
        AddStaticText(p.label, BFH_LEFT | BFV_TOP, 0, 0, name);
        Int32 gui = p.settings.GetInt32(DESC_CUSTOMGUI, 0);
        BaseContainer settings = p.settings;
        if (gui == 0 || !KnownGui(gui)) {
            // A custom data type's GUI is its default settings' entry 21.
            BaseContainer defaults;
            if (Runtime().GetDataTypeDefaults(p.dataType, defaults)) {
                if (gui == 0 || !KnownGui(gui))
                    gui = defaults.GetInt32(DESC_CUSTOMGUI, 0);
                for (const auto& [k, v] : defaults.Sequence())
                    if (!settings.Has(k))
                        settings.Set(k, v);
            }
        }
        if (gui != 0 && KnownGui(gui)) {
            p.gui = AddCustomGui(p.gadget, gui, name, BFH_SCALEFIT | BFV_TOP, 0, 0, settings);
            // A GUI that was not made leaves its cell empty, so the names stay beside their values.
            if (!p.gui)
                AddStaticText(0, BFH_LEFT | BFV_TOP, 0, 0, HostString());
            return p.gui != nullptr;
        }
        // A drop-down list of the description's choices.
        if (const BaseContainer* cycle = p.settings.GetContainer(DESC_CYCLE)) {
            if (!AddComboBox(p.gadget, BFH_SCALEFIT, 0, 0))
                return false;
            for (const auto& [value, text] : cycle->Sequence())
                AddChild(p.gadget, value, text.GetString());
            return true;
        }
        if (p.settings.GetInt32(DESC_ELEMENTKIND, 0) == DESCKIND_STATICTEXT)
            return AddStaticText(p.gadget, BFH_SCALEFIT, 0, 0, HostString());
        switch (p.dataType) {
        case kHostBool: return AddCheckbox(p.gadget, BFH_LEFT, 0, 0, HostString());
        case DTYPE_FILENAME: return AddEditText(p.gadget, BFH_SCALEFIT, 0, 0);
        case kHostInt:
        case kHostReal: return AddEditNumber(p.gadget, BFH_SCALEFIT, 0, 0);
        case kHostText: return AddEditText(p.gadget, BFH_SCALEFIT, 0, 0);
        default: return AddStaticText(p.gadget, BFH_SCALEFIT, 0, 0, HostString());
        }
    }

    TriState Values(const Param& p) const
    {
        TriState t;
        for (HostElement* e : m_elements) {
            HostVariant v;
            e->GetParameter(p.id, v, 0);
            t.Add(v);
        }
        return t;
    }

    void ShowParam(const Param& p)
    {
        if (p.dataType == DTYPE_GROUP)
            return;
        // The element decides whether its parameter can be edited; its label greys with it.
        const bool enabled = m_elements.empty() || m_elements.front()->GetEnabling(p.id);
        Enable(p.gadget, enabled);
        Enable(p.label, enabled);
        if (p.dataType == DTYPE_BUTTON)
            return;
        const TriState t = Values(p);
        if (p.gui) {
            p.gui->SetValue(t);
            return;
        }
        GadgetValue v;
        v.value = t.value;
        // A check box shows an integer answer (a preference page's) as the boolean it stands for.
        if (p.dataType == kHostBool && t.value.GetType() == HostVariant::Type::Int32)
            v.value = HostVariant(t.value.GetBool());
        v.tristate = t.state == 1;
        v.min = p.settings.GetFloat(5, -1e18);
        v.max = p.settings.GetFloat(6, 1e18);
        v.step = p.settings.GetFloat(DESC_STEP, 1.0);
        HostDialog::SetValue(p.gadget, v);
    }

public:
    // After a write the elements hear which parameter changed (19), then validate (20); the
    // written values come back to the GUIs, as the host does after every change.
    bool Write(const DescriptionId& id, const HostVariant& value)
    {
        const bool written = WriteAttribute(m_elements, id, value);
        DescriptionId changed = id;
        for (HostElement* e : m_elements) {
            e->Message(MSG_DESCRIPTION_VALUE_SET, &changed);
            e->Message(MSG_DESCRIPTION_VALIDATE, nullptr);
        }
        Refresh();
        return written;
    }

    // A description button: message 18 with its id.
    void Press(const Param& p)
    {
        DescriptionCommand command{p.id};
        for (HostElement* e : m_elements)
            e->Message(MSG_DESCRIPTION_COMMAND, &command);
        Refresh();
    }

    bool PressButton(Int32 parameterId)
    {
        for (const Param& p : m_params)
            if (p.id[0].id == parameterId && p.dataType == DTYPE_BUTTON) {
                const Param copy = p;
                Press(copy);
                return true;
            }
        return false;
    }

private:
    void Write(const Param& p, const HostVariant& value)
    {
        const DescriptionId id = p.id;
        Write(id, value);
    }

    std::vector<HostElement*> m_elements;
    const char* m_title;
    std::vector<Param> m_params;
    std::vector<Param> m_shown; // what the description showed when the layout was made
};

std::unique_ptr<AttributeManager>& Manager()
{
    static std::unique_ptr<AttributeManager> manager;
    return manager;
}

// The preferences window: the same manager over the page's stand-in element.
std::unique_ptr<AttributeManager>& PreferencesWindow()
{
    static std::unique_ptr<AttributeManager> window;
    return window;
}

// A scene saver's settings, shown as the manager shows an element: the saver answers the
// description, the enabling and the check after a write.
class SaverSettingsElement final : public Element {
public:
    SaverSettingsElement(Int32 id, SceneSaverData& saver, BaseContainer& settings)
        : Element(id), m_saver(saver), m_settings(settings)
    {
    }

    bool GetDescription(ParameterDescription& description) const override
    {
        Int32 flags = DESCFLAGS_DESC_NEEDDEFAULTS;
        return m_saver.GetDDescription(m_settings, description, flags) && (flags & DESCFLAGS_DESC_LOADED);
    }
    bool GetParameter(const DescriptionId& id, HostVariant& value, Int32) const override
    {
        const HostVariant* v = id.GetDepth() == 1 ? m_settings.Find(id[0].id) : nullptr;
        value = v ? *v : HostVariant();
        return v != nullptr;
    }
    bool SetParameter(const DescriptionId& id, const HostVariant& value, Int32) override
    {
        if (id.GetDepth() != 1)
            return false;
        m_settings.Set(id[0].id, value);
        return true;
    }
    bool GetEnabling(const DescriptionId& id) const override
    {
        HostVariant value;
        GetParameter(id, value, 0);
        return m_saver.GetDEnabling(m_settings, id, value, 0, nullptr);
    }
    bool Message(Int32 id, void* data) override
    {
        return id != MSG_DESCRIPTION_VALIDATE || m_saver.Message(m_settings, id, data);
    }

private:
    SceneSaverData& m_saver;
    BaseContainer& m_settings;
};

// The manager over the settings with the standard OK and Cancel row; the answer ends the modal
// dialog.
class SaverSettingsDialog final : public AttributeManager {
public:
    SaverSettingsDialog(HostElement* settings, const std::string& title)
        : AttributeManager({settings}, "Settings"), m_titleText(title)
    {
    }

    bool CreateLayout() override
    {
        if (!AttributeManager::CreateLayout())
            return false;
        SetTitle(HostString(m_titleText.c_str()));
        return AddDlgGroup(kSaverOk | kSaverCancel);
    }

    bool Command(Int32 gadgetId, const BaseContainer& msg) override
    {
        if (gadgetId == kSaverOk || gadgetId == kSaverCancel) {
            CloseModal(gadgetId == kSaverOk);
            return true;
        }
        return AttributeManager::Command(gadgetId, msg);
    }

    static constexpr Int32 kSaverOk = 1, kSaverCancel = 2;

private:
    std::string m_titleText;
};

SaverSettingsDialog* g_saverDialog = nullptr;

// One undo group with a step per element around the writes; the open dialogs hear of the change
// from the main loop.
bool WriteInUndoGroup(const std::vector<HostElement*>& elements, const std::function<bool(HostElement&)>& write)
{
    HostDocument* doc = elements.empty() ? nullptr : elements.front()->GetDocument();
    if (doc)
        doc->StartUndo();
    bool all = true;
    for (HostElement* e : elements) {
        if (doc)
            doc->AddUndo(UNDOTYPE_CHANGE_SMALL, e);
        all = write(*e) && all;
    }
    if (doc)
        doc->EndUndo();
    Runtime().UiModel().QueueDocumentChange();
    return all;
}

} // namespace

bool WriteAttribute(const std::vector<HostElement*>& elements, const DescriptionId& id, const HostVariant& value)
{
    return WriteInUndoGroup(elements, [&](HostElement& e) { return e.SetParameter(id, value, 0); });
}

bool WriteAttributeMatrix(HostObject& object, const Matrix& matrix)
{
    return WriteInUndoGroup({&object}, [&](HostElement&) {
        object.SetMl(matrix);
        return true;
    });
}

DialogRef OpenAttributes(const std::vector<HostElement*>& elements)
{
    CloseAttributes();
    Manager() = std::make_unique<AttributeManager>(elements);
    if (!Manager()->Open(kAttributesPluginId, kDialogScreenX, kDialogScreenY, 420, 0)) {
        Manager().reset();
        return DialogRef{};
    }
    return DialogRef{Manager()->Handle()};
}

void CloseAttributes()
{
    if (Manager()) {
        Manager()->Close();
        Manager().reset();
    }
}

Int32 AttributeGadget(Int32 parameterId)
{
    return Manager() ? Manager()->GadgetOf(parameterId) : 0;
}

Int32 AttributeLabelGadget(Int32 parameterId)
{
    return Manager() ? Manager()->GadgetOf(parameterId, true) : 0;
}

bool AttributeSet(Int32 parameterId, const HostVariant& value)
{
    return Manager() && Manager()->SetById(parameterId, value);
}

namespace {
std::mutex g_revealMutex;
std::vector<AttributeReveal> g_reveals;

bool ShowElement(HostElement* element, Int32 mode, Int32 page)
{
    if (!element)
        return false;
    std::lock_guard<std::mutex> lock(g_revealMutex);
    g_reveals.push_back({element, mode, page});
    return true;
}

HostAttributesLibrary g_attributesLibrary{2, Int32(sizeof(HostAttributesLibrary)), &ShowElement,
                                          &RegisterAttributeOwnerEntry, &ShowObjectsEntry};
} // namespace

std::vector<AttributeReveal> AttributeReveals()
{
    std::lock_guard<std::mutex> lock(g_revealMutex);
    return g_reveals;
}

void HostRuntime::InstallAttributesLibrary()
{
    {
        std::lock_guard<std::mutex> lock(g_revealMutex);
        g_reveals.clear();
    }
    m_libraries[LIBRARY_ATTRIBUTES] = {2, &g_attributesLibrary, Int32(sizeof(HostAttributesLibrary))};
}

bool AttributesShow(const HostElement* element)
{
    return Manager() && Manager()->Edits(element);
}

bool AttributePress(Int32 parameterId)
{
    return Manager() && Manager()->PressButton(parameterId);
}

DialogRef OpenPreferencesDialog(HostElement* page)
{
    ClosePreferencesDialog();
    PreferencesWindow() = std::make_unique<AttributeManager>(std::vector<HostElement*>{page}, "Preferences");
    if (!PreferencesWindow()->Open(kPreferencesPluginId, kDialogScreenX, kDialogScreenY, 480, 0)) {
        PreferencesWindow().reset();
        return DialogRef{};
    }
    return DialogRef{PreferencesWindow()->Handle()};
}

DialogRef PreferencesDialog()
{
    return PreferencesWindow() ? DialogRef{PreferencesWindow()->Handle()} : DialogRef{};
}

void ClosePreferencesDialog()
{
    if (PreferencesWindow()) {
        PreferencesWindow()->Close();
        PreferencesWindow().reset();
    }
}

Int32 PreferencesGadget(Int32 parameterId)
{
    return PreferencesWindow() ? PreferencesWindow()->GadgetOf(parameterId) : 0;
}

bool ShowSaverSettings(SceneSaverData& saver, Int32 saverId, const std::string& title, BaseContainer& settings)
{
    SaverSettingsElement element(saverId, saver, settings);
    SaverSettingsDialog dialog(&element, title);
    g_saverDialog = &dialog;
    const bool answer = dialog.OpenModal(kDialogScreenX, kDialogScreenY);
    g_saverDialog = nullptr;
    return answer;
}

Int32 SaverSettingsGadget(Int32 parameterId)
{
    return g_saverDialog ? g_saverDialog->GadgetOf(parameterId) : 0;
}

} // namespace kxhost
