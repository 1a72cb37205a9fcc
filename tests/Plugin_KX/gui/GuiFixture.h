// A host dialog that embeds one of the plug-in's custom GUIs, with the module's types and GUIs
// registered and the host's interface services on.
#pragma once
#include "support/PluginFixture.h"

#include <kx/customgui.h>
#include <kxhost/dialogtest.h>
#include <kxhost/ui.h>

#include <vector>

// Stands in for a real dialog around the custom GUI and keeps the value of each action the gadget
// sends, in order of arrival.
class GuiHostDialog final : public HostAsyncDialog {
public:
    GuiHostDialog(Int32 guiId, const BaseContainer& settings) : m_guiId(guiId), m_settings(settings) {}
    bool CreateLayout() override
    {
        gui = AddCustomGui(kGadget, m_guiId, HostString(), BFH_SCALEFIT, 0, 0, m_settings);
        // Without a GUI the layout fails, so that Open() of the fixture can return null.
        return gui != nullptr;
    }
    Int32 Message(const BaseContainer& msg, BaseContainer& result) override
    {
        if (msg.GetId() == MSG_ACTION && msg.GetInt32(MSG_ACTION_ID) == kGadget) {
            const HostVariant* v = msg.Find(MSG_ACTION_VALUE);
            // An action without a value is kept as an empty variant, so the length of the list is
            // still the number of actions received.
            actions.push_back(v ? *v : HostVariant());
            return 1;
        }
        return HostAsyncDialog::Message(msg, result);
    }
    static constexpr Int32 kGadget = 100;
    HostCustomGui* gui = nullptr;
    std::vector<HostVariant> actions;

private:
    Int32 m_guiId;
    BaseContainer m_settings;
};

class GuiFixture : public PluginFixture {
protected:
    void SetUp() override
    {
        PluginFixture::SetUp();
        // The plug-in is started and its message 1 handled before the interface services go on, so
        // its types and GUIs are there when a dialog asks for them.
        ASSERT_EQ(Initialise(), 1);
        ASSERT_EQ(Message(1), 1) << host().ConsoleText();
        host().SetUiServices(true);
    }
    void TearDown() override
    {
        // The dialog embeds a GUI of the plug-in and must go while plug-in and host still exist.
        m_dialog.reset();
        PluginFixture::TearDown();
    }
    // The GUI in an open dialog; null when the host made none.
    HostCustomGui* Open(Int32 guiId, const BaseContainer& settings = BaseContainer())
    {
        // Replaces the dialog of an earlier call, which ends the life of the GUI pointer that call
        // returned and empties the recorded actions.
        m_dialog = std::make_unique<GuiHostDialog>(guiId, settings);
        if (!m_dialog->Open(4711, 0, 0, 300, 0))
            return nullptr;
        return m_dialog->gui;
    }
    // Needs a preceding Open(), since m_dialog is used without a check; the same holds for
    // Actions().
    kxhost::DialogRef Gui() const { return kxhost::DialogRef{m_dialog->Handle()}.Gui(GuiHostDialog::kGadget); }
    const std::vector<HostVariant>& Actions() const { return m_dialog->actions; }
    // Wraps one value as the state of a single selected object, the form for handing a value to a
    // GUI.
    static TriState One(const HostVariant& v)
    {
        TriState t;
        t.Add(v);
        return t;
    }

    std::unique_ptr<GuiHostDialog> m_dialog;
};
