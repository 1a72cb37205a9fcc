// The attribute manager: the parameters of one or more elements, each in its GUI (the custom GUI
// its description names at entry 21, else the default of its data type), with the tristate
// record of the elements' values. A GUI's action writes every element in one undo group.
#include "kxhost/customgui.h"
#include "kxhost/dialogtest.h"
#include "kxhost/document.h"
#include "kxhost/runtime.h"
#include "ui_internal.h"

#include <kx/description.h>
#include <kx/elements.h>

#include <functional>
#include <memory>

namespace kxhost {

namespace {

constexpr Int32 kAttributesPluginId = 1000468;
constexpr Int32 kPreferencesPluginId = 1000466;
constexpr Int32 kFirstGadget = 10000;
constexpr Int32 kHostInt = 15, kHostReal = 19, kHostText = 130, kHostBool = 400006001;

bool KnownGui(Int32 id)
{
    return kxhost::FindCustomGui(id) || id == CUSTOMGUI_COLOR || id == CUSTOMGUI_TREEVIEW;
}

struct Param {
    DescriptionId id;
    BaseContainer settings;
    Int32 gadget = 0;
    Int32 dataType = 0;
    HostCustomGui* gui = nullptr;
};

class AttributeManager final : public HostAsyncDialog {
public:
    explicit AttributeManager(std::vector<HostElement*> elements, const char* title = "Attributes")
        : m_elements(std::move(elements)), m_title(title)
    {
    }

    bool CreateLayout() override
    {
        SetTitle(HostString(m_title));
        ParameterDescription description;
        if (m_elements.empty() || !m_elements.front()->GetDescription(description))
            return true;
        GroupBegin(0, BFH_SCALEFIT | BFV_TOP, 2, 0, HostString(), 0);
        GroupBorderSpace(4, 4, 4, 4);
        for (Int32 i = 0; i < description.GetCount(); ++i) {
            const auto& entry = description.GetEntry(i);
            if (entry.settings.GetBool(DESC_HIDE, false) || entry.id.GetDepth() != 1)
                continue;
            Param p;
            p.id = entry.id;
            p.settings = entry.settings;
            p.dataType = entry.id[0].dtype;
            p.gadget = kFirstGadget + entry.id[0].id;
            if (!AddParam(p))
                continue;
            m_params.push_back(p);
        }
        GroupEnd();
        return true;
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
            DescriptionCommand command{p->id};
            for (HostElement* e : m_elements)
                e->Message(MSG_DESCRIPTION_COMMAND, &command);
            for (const Param& shown : m_params)
                ShowParam(shown);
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

    Int32 GadgetOf(Int32 parameterId) const
    {
        for (const Param& p : m_params)
            if (p.id[0].id == parameterId)
                return p.gadget;
        return 0;
    }

private:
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
            AddStaticText(0, BFH_LEFT | BFV_TOP, 0, 0, HostString());
            return AddButton(p.gadget, BFH_LEFT, 0, 0, name);
        }
        AddStaticText(0, BFH_LEFT | BFV_TOP, 0, 0, name);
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
        if (p.dataType == DTYPE_BUTTON || p.dataType == DTYPE_GROUP)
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

    void Write(const Param& p, const HostVariant& value)
    {
        WriteAttribute(m_elements, p.id, value);
        // The written value comes back to the GUI, as the host does after every change.
        ShowParam(p);
    }

    std::vector<HostElement*> m_elements;
    const char* m_title;
    std::vector<Param> m_params;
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

} // namespace kxhost
