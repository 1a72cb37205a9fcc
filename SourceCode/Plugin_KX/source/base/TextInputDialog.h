// The small modal dialog that asks for one line of text.
#pragma once
#include <kx/dialog.h>

class TextInputDialog final : public HostDialog {
public:
    TextInputDialog(const HostString& title, const HostString& label, const HostString& value)
        : title(title), label(label), value(value)
    {
    }
    bool CreateLayout() override;
    bool InitValues() override;
    bool Command(Int32 gadgetId, const BaseContainer& msg) override;
    // Opened at the host's default place; true when closed with OK.
    bool Open() { return OpenModal(-1, -1); }

    HostString title;
    HostString label;
    HostString value;
};

// The dialog's answer with blanks trimmed; false when cancelled or empty.
bool AskForName(const HostString& title, const HostString& label, const HostString& proposal, HostString& name);
