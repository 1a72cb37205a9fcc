// The plug-in's custom GUIs: the shared protocol, the value GUIs and the choice lists.
#pragma once
#include <kx/customgui.h>

#include "AOVRecord.h"
#include "LWColorAlpha.h"
#include "OCIOConfigCache.h"

#include <utility>
#include <vector>

// Sends 'bACT' with the GUI's gadget id and the value GetValue gives.
void NotifyParentOfValue(HostCustomGui& gui);

// True the first time a document-change message with this 'Muid' arrives (kept in lastMuid).
bool IsNewDocumentChange(Int32 id, const BaseContainer& msg, Int32& lastMuid);

// The protocol every GUI of the plug-in shares: the tristate flag, the parent notification and
// the document-change message handled once per id.
class LWCustomGuiBase : public iCustomGui {
public:
    LWCustomGuiBase(const BaseContainer& settings, void* hostData) : iCustomGui(settings, hostData) {}
    virtual bool ShowValue() = 0;
    // Sends 'bACT' with the gadget id and GetValue's value.
    void NotifyParent();
    bool IsTristate() const { return m_tristate; }

protected:
    // True the first time a document-change message with this 'Muid' arrives.
    bool IsNewDocumentChange(Int32 id, const BaseContainer& msg);
    bool m_tristate = false;
    Int32 m_lastMuid = -1;
};

class iCustomGUILWVector2 final : public LWCustomGuiBase {
public:
    iCustomGUILWVector2(const BaseContainer& settings, void* hostData);
    bool CreateLayout() override;
    bool ShowValue() override;
    bool Command(Int32 id, const BaseContainer& msg) override;
    bool SetValue(const TriState& value) override;
    bool GetValue(TriState& value) const override;
    const Vector& Value() const { return m_value; }

private:
    Vector m_value;
    Vector m_min, m_max, m_step;
    Int32 m_unit = 0;
};

class iCustomGUILWSlider final : public LWCustomGuiBase {
public:
    using LWCustomGuiBase::LWCustomGuiBase;
    bool CreateLayout() override;
    bool ShowValue() override;
    bool Command(Int32 id, const BaseContainer& msg) override;
    bool SetValue(const TriState& value) override;
    bool GetValue(TriState& value) const override;
    double Value() const { return m_value; }
    // The slider position of a value (log scale; -1 for values of 0 or less) and back.
    static double SliderPosition(double value);
    static double SliderValue(double position);

private:
    double m_value = 0.0;
};

class iCustomGUILWColorAlpha final : public LWCustomGuiBase {
public:
    using LWCustomGuiBase::LWCustomGuiBase;
    bool CreateLayout() override;
    bool ShowValue() override;
    bool Command(Int32 id, const BaseContainer& msg) override;
    bool SetValue(const TriState& value) override;
    bool GetValue(TriState& value) const override;
    void LayoutModeChanged() override;
    const LWColorAlpha& Value() const { return m_value; }

private:
    HostCustomGui* m_color = nullptr;
    LWColorAlpha m_value{0.0, 0.0, 0.0, 1.0};
};

class iCustomGUILWTextEditor final : public LWCustomGuiBase {
public:
    iCustomGUILWTextEditor(const BaseContainer& settings, void* hostData);
    bool CreateLayout() override;
    bool ShowValue() override;
    bool CoreMessage(Int32 id, const BaseContainer& msg) override;
    bool Command(Int32 id, const BaseContainer& msg) override;
    bool SetValue(const TriState& value) override;
    bool GetValue(TriState& value) const override;

private:
    Int32 m_textHeight = 0;
    HostString m_value;
};

// --- choice lists ---

class LWChoiceGuiBase : public LWCustomGuiBase {
public:
    using LWCustomGuiBase::LWCustomGuiBase;
    virtual void RefreshChoices() = 0;
    bool CoreMessage(Int32 id, const BaseContainer& msg) override;
    bool GetValue(TriState& value) const override;

protected:
    // The selection written into drop-down 1002.
    void Select(Int32 entry);
    HostVariant m_value{HostString()};
};

class iCustomGUILWStringOption final : public LWChoiceGuiBase {
public:
    iCustomGUILWStringOption(const BaseContainer& settings, void* hostData);
    bool CreateLayout() override;
    bool ShowValue() override;
    bool Command(Int32 id, const BaseContainer& msg) override;
    bool SetValue(const TriState& value) override;
    void RefreshChoices() override;
    const std::vector<std::pair<HostString, HostString>>& Options() const { return m_options; }

private:
    std::vector<std::pair<HostString, HostString>> m_options;
};

class iCustomGUILWColorSpace final : public LWChoiceGuiBase {
public:
    iCustomGUILWColorSpace(const BaseContainer& settings, void* hostData);
    bool CreateLayout() override;
    bool ShowValue() override;
    bool Command(Int32 id, const BaseContainer& msg) override;
    bool SetValue(const TriState& value) override;
    void RefreshChoices() override;

private:
    Int32 m_listType = 0;
    std::vector<ColorSpaceEntry> m_entries;
};

class iCustomGUILWAOVRef final : public LWChoiceGuiBase {
public:
    using LWChoiceGuiBase::LWChoiceGuiBase;
    bool CreateLayout() override;
    bool ShowValue() override;
    bool Command(Int32 id, const BaseContainer& msg) override;
    bool SetValue(const TriState& value) override;
    void RefreshChoices() override;

private:
    HostString CurrentName(bool& readable) const;
    void SetName(const HostString& name);
    std::vector<AOVRecord> m_aovs;
};

class iCustomGUILWLightGroupRef final : public LWChoiceGuiBase {
public:
    using LWChoiceGuiBase::LWChoiceGuiBase;
    bool CreateLayout() override;
    bool ShowValue() override;
    bool Command(Int32 id, const BaseContainer& msg) override;
    bool SetValue(const TriState& value) override;
    void RefreshChoices() override;

private:
    std::vector<HostString> m_groups;
};

// A new custom AOV in the active document's render settings: its unique name, or false.
bool CreateCustomAOV(HostString& name);
// A new light-group name, unique in the active document; false when cancelled.
bool CreateLightGroupName(HostString& name);
