// The Asset Manager's tests: the window opened by its command on a copy of the assets example
// (six assets, two missing) with the host's interface on.
#pragma once
#include "Asset/AssetEditor.h"
#include "support/PluginFixture.h"

#include <kx/customgui.h>
#include <kx/elements.h>
#include <kxhost/dialogtest.h>
#include <kxhost/document.h>
#include <kxhost/kxd.h>
#include <kxhost/ui.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

// Opens the manager window on a private copy of a scene and its textures, so that what a test
// changes there leaves the examples as they were. SetUp copies the files and loads the document; a
// test then calls Open, which runs the command and lets the host handle its pending messages. The
// static helpers reach the window through the global g_assetEditor, so those that read the tree,
// the rows or the status bar need Open to have run first.
class AssetManagerFixture : public PluginFixture {
protected:
    void SetUp() override
    {
        PluginFixture::SetUp();
        host().SetUiServices(true);
        BringUp();
        namespace fs = std::filesystem;
        const fs::path examples = fs::path(LW_TEST_FIXTURES_DIR) / "../../examples/scenes";
        m_scene = m_profile / "scene";
        // Creating tex also creates m_scene above it, so both copies below have a folder to land
        // in.
        fs::create_directories(m_scene / "tex");
        fs::copy_file(examples / "assets.kxd", m_scene / "assets.kxd");
        for (const char* f : {"checker.png", "checker_rb.png", "checker_rw.png", "sky.hdr"})
            fs::copy_file(examples / "tex" / f, m_scene / "tex" / f);
        std::string error;
        // A fatal failure here makes the test framework skip the test body, so no test runs on a
        // document that did not load.
        ASSERT_TRUE(host().LoadActiveDocument((m_scene / "assets.kxd").string(), error)) << error;
    }

    AssetEditor& Open()
    {
        // EXPECT is used because ASSERT returns without a value, which a function returning a
        // reference cannot do.
        EXPECT_TRUE(host().CallCommand(ID_ASSET_MANAGER, 0));
        Process();
        return *g_assetEditor;
    }
    static kxhost::DialogRef Ref() { return kxhost::DialogRef{g_assetEditor->Handle()}; }
    static void Process() { host().UiModel().ProcessMessages(); }
    static kxhost::Document& Doc() { return host().ActiveDocument(); }
    static TreeViewGui* Tree() { return g_assetEditor->tree; }

    // The shown rows' texts of a column.
    static std::vector<std::string> Column(Int32 column)
    {
        std::vector<std::string> out;
        const std::vector<Int32> columns = kxhost::TreeColumns(Tree());
        // Starts one past the last index. With two columns and an unknown id it stays 2, so each
        // row of two texts yields the placeholder and not another column's text.
        size_t at = columns.size();
        for (size_t i = 0; i < columns.size(); ++i)
            if (columns[i] == column)
                at = i;
        for (const kxhost::TreeRow& row : kxhost::TreeRows(Tree()))
            out.push_back(at < row.texts.size() ? row.texts[at] : std::string("<no column>"));
        return out;
    }
    static std::string Status()
    {
        return kxhost::StatusBarStatus(Ref().GuiObject(ASSETM_STATUS)).GetString(STATUSBAR_TEXT).ToUtf8();
    }
    static AssetItem* RowNamed(const std::string& name)
    {
        for (AssetItem* i = g_assetEditor->FirstRow(); i; i = AssetEditor::Next(i)) {
            HostString text;
            if (i->GetColumnText(ASSETCOL_FILENAME, text) && text.ToUtf8() == name)
                return i;
        }
        ADD_FAILURE() << "no row " << name;
        return nullptr;
    }
    // Every file under the folder with its bytes.
    static std::map<std::string, std::string> Snapshot(const std::filesystem::path& folder)
    {
        std::map<std::string, std::string> files;
        // is_regular_file follows links, so the second check is what keeps links to files out.
        for (const auto& e : std::filesystem::recursive_directory_iterator(folder))
            if (e.is_regular_file() && !e.is_symlink()) {
                std::ifstream in(e.path(), std::ios::binary);
                std::stringstream bytes;
                bytes << in.rdbuf();
                // Keys relative to the folder let snapshots of different folders be compared. An
                // empty file still gets an entry, with an empty string.
                files[std::filesystem::relative(e.path(), folder).string()] = bytes.str();
            }
        return files;
    }

    std::filesystem::path m_scene;
};
