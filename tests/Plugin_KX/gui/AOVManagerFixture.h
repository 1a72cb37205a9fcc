// The AOV manager's tests: the window opened by its command on the materials example (five AOVs:
// Main, DiffuseFilter, SpecularLighting, Refractions, Emission) with the host's interface on.
#pragma once
#include "AOVList.h"
#include "AOVManager.h"
#include "AOVRecord.h"
#include "RenderVideoPost.h"
#include "base/HostParams.h"
#include "support/PluginFixture.h"

#include <kx/customgui.h>
#include <kx/elements.h>
#include <kxhost/dialogtest.h>
#include <kxhost/document.h>
#include <kxhost/ui.h>

#include <filesystem>
#include <string>
#include <vector>

class AOVManagerFixture : public PluginFixture {
protected:
    void SetUp() override
    {
        PluginFixture::SetUp();
        host().SetUiServices(true);
        BringUp();
        std::string error;
        const auto scene = std::filesystem::path(LW_TEST_FIXTURES_DIR) / "../../examples/scenes/materials.kxd";
        ASSERT_TRUE(host().LoadActiveDocument(scene.string(), error)) << error;
    }

    // The window opened by its command, its first lists built.
    AOVManagerDialog& Open()
    {
        EXPECT_TRUE(host().CallCommand(ID_AOV_MANAGER, 0));
        Process();
        return *g_aovManagerDialog;
    }
    static kxhost::DialogRef Ref() { return kxhost::DialogRef{g_aovManagerDialog->Handle()}; }
    // Delivers what the edits posted: the change message that rebuilds the lists.
    static void Process() { host().UiModel().ProcessMessages(); }

    static kxhost::Document& Doc() { return host().ActiveDocument(); }
    static BaseContainer* Settings()
    {
        HostRenderSettings* rs = Doc().GetActiveRenderSettings();
        BaseVideoPost* post = rs ? FindVideoPost(rs, ID_RENDERER_VIDEOPOST) : nullptr;
        return post ? post->GetDataInstance() : nullptr;
    }
    // The stored list's names and types in slot order.
    static std::vector<std::string> StoredNames()
    {
        std::vector<std::string> out;
        if (const BaseContainer* s = Settings())
            for (const AOVRecord& r : ReadAOVList(*s))
                out.push_back(r.GetDisplayName().ToUtf8());
        return out;
    }
    static std::vector<Int32> StoredTypes()
    {
        std::vector<Int32> out;
        if (const BaseContainer* s = Settings())
            for (const AOVRecord& r : ReadAOVList(*s))
                out.push_back(r.type);
        return out;
    }
    // Column texts of the tree's rows.
    static std::vector<std::string> Rows(TreeViewGui* tree, size_t column)
    {
        std::vector<std::string> out;
        for (const kxhost::TreeRow& row : kxhost::TreeRows(tree))
            out.push_back(row.texts.at(column));
        return out;
    }
    static std::string Status()
    {
        return kxhost::StatusBarStatus(Ref().GuiObject(AOVM_STATUS)).GetString(STATUSBAR_TEXT).ToUtf8();
    }
    // The available row of a type.
    static size_t AvailableRow(const char* name)
    {
        const auto names = Rows(g_aovManagerDialog->availableTree, 0);
        for (size_t i = 0; i < names.size(); ++i)
            if (names[i] == name)
                return i;
        ADD_FAILURE() << "no available type " << name;
        return 0;
    }
};
