// The AOV editor: the custom GUI "LWAOV" that edits one AOV record in foldable sections, in the
// attribute manager and embedded in the AOV manager.
#pragma once
#include <kx/customgui.h>

#include "AOVRecord.h"

class AOVEditorGui final : public iCustomGui {
public:
    AOVEditorGui(const BaseContainer& settings, void* hostData, bool embedded);

    bool CreateLayout() override;
    bool InitValues() override;
    bool Command(Int32 id, const BaseContainer& msg) override;
    Int32 Message(const BaseContainer& msg, BaseContainer& result) override;
    // The host's value: an AOV record, or several differing ones (mixed).
    bool SetValue(const TriState& value) override;
    bool GetValue(TriState& value) const override;
    // The same as SetValue with one plain record.
    void SetRecord(const AOVRecord& record);
    void UpdateLayout();

    const AOVRecord& Record() const { return m_record; }
    bool IsTristate() const { return m_tristate; }
    bool IsEmbedded() const { return m_embedded; }

private:
    void AddSection(Int32 index, Int32 titleResource);
    void ShowBool(Int32 id, bool value);
    void ShowInt(Int32 id, Int32 value, Int32 min, Int32 max, Int32 step = 1);
    void ShowReal(Int32 id, double value, double min, double max, double step, double min2, double max2);
    void ShowText(Int32 id, const HostString& text);
    void FillLightGroups();
    HostString SummaryTitle() const;
    bool Mixed(Int32 id) const;

    AOVRecord m_record;
    bool m_tristate = false;
    bool m_embedded = false;
    SectionHeaderGui* m_headers[5] = {};
    LinkBoxGui* m_linkBox = nullptr;
    ListViewGui* m_lightGroupList = nullptr;
};
