// The OSL graph node: its default source, compilation on edits with the cache that spares
// unchanged sources, the messages of a missing source file or a source that does not read, the
// class reference a copy holds of its own, one compilation for two threads, the source
// parameters shown and enabled by mode, the path map, and the load and show-file buttons.
#include "GraphTestSupport.h"

#include "base/Utils.h"

#include <kxhost/customdata.h>
#include <kxhost/dialogtest.h>
#include <kxhost/document.h>
#include <lw/lwshaderinfo.h>
#include <lw/lwshadertest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>

using namespace kxhost;
namespace fs = std::filesystem;

namespace {

// The test compares this text exactly, line ends included. Its single input and single output are
// also the ports expected once it has been compiled.
const char* const kDefaultSource = "shader OSLShader(\n"
                                   "    color inColor=color(1, 1, 1),\n"
                                   "    output color outColor=0\n"
                                   ")\n"
                                   "{\n"
                                   "    outColor = inColor;\n"
                                   "}\n";
// Differs from the default text, so putting it into a new node is a real change of the source.
const char* const kBlue = "shader Blue(\n"
                          "    float gain = 1,\n"
                          "    output color outColor = color(0, 0.5, 1)\n"
                          ")\n"
                          "{\n"
                          "    outColor = outColor * gain;\n"
                          "}\n";

// Gives each test an empty dialog record and a folder for source files, with the process id in its
// name so that parallel runs do not share one.
class OSLNode : public GraphNodeFixture {
protected:
    void SetUp() override
    {
        GraphNodeFixture::SetUp();
        ResetDialogTests();
        folder = fs::temp_directory_path() / ("lwkx-osl-node-" + std::to_string(getpid()));
        fs::create_directories(folder);
    }
    void TearDown() override
    {
        // The test's own things are cleared before the base fixture goes, in the reverse order of
        // SetUp. Queued answers and recorded requests would otherwise reach the next test.
        fs::remove_all(folder);
        ResetDialogTests();
        GraphNodeFixture::TearDown();
    }

    // A parameter written as the attribute manager writes it: the write, then message 19.
    static void Edit(GraphNode* node, Int32 id, const HostVariant& value)
    {
        // The value must be stored before the message is sent, because the node reads its
        // parameters when it handles the message.
        ASSERT_TRUE(node->SetParameter(DescriptionId(id), value, 0));
        DescriptionId changed(id);
        node->Message(MSG_DESCRIPTION_VALUE_SET, &changed);
    }
    // The class name is kept in the node's container and is empty as long as no source has been
    // compiled.
    static std::string ClassOf(GraphNode* node)
    {
        return node->GetOperatorContainer()->GetString(SHADERNODE_CLASS).ToUtf8();
    }
    // Asks through GetParameter, as the interface would, and not through the container.
    static std::string MessagesOf(GraphNode* node)
    {
        HostVariant value;
        EXPECT_TRUE(node->GetParameter(DescriptionId(OSLNODE_MESSAGES), value, 0));
        return value.GetString().ToUtf8();
    }
    std::string WriteFile(const char* name, const char* text)
    {
        const fs::path path = folder / name;
        // The stream is a temporary, so it is closed at the end of this statement and the file is
        // complete before its path is returned.
        std::ofstream(path) << text;
        return path.string();
    }

    fs::path folder;
};

} // namespace

TEST_F(OSLNode, ANewNodeHoldsTheDefaultSourceAndCompilesItOnTheButton)
{
    GraphNode* node = Make(ID_GV_OSLSHADER, "OSL");
    ASSERT_TRUE(node);
    EXPECT_EQ(node->GetOperatorContainer()->GetString(OSLNODE_SOURCE).ToUtf8(), kDefaultSource);
    // Making the node stores the source but does not compile it.
    EXPECT_TRUE(ClassOf(node).empty());

    DescriptionCommand press{DescriptionId(OSLNODE_COMPILE)};
    node->Message(MSG_DESCRIPTION_COMMAND, &press);
    const std::string cls = ClassOf(node);
    ASSERT_FALSE(cls.empty());
    // The node holds exactly one reference to the class it compiled.
    EXPECT_EQ(LWTest_ShaderClassReferences(cls), 1);
    // From now on it is a shader node of the compiled class: its input and output ports.
    HostPortIdList ins;
    // The default source has one input, inColor, so the list has one entry and it gets the first
    // parameter id.
    DataOf<OSLShaderNodeData>(node)->ListPorts(node, GVPORT_INPUT, ins);
    ASSERT_EQ(ins.GetCount(), 1);
    EXPECT_EQ(ins.GetIndex(0), SHADERNODE_FIRST_PARAM);
    EXPECT_TRUE(node->GetPortById(GVPORT_OUTPUT, SHADERNODE_FIRST_OUTPUT));
    EXPECT_TRUE(GetOSLNodeClassInfo(DataOf<OSLShaderNodeData>(node)));
    // The node hands out the same description object that the core returns for the class name, not
    // one of its own.
    EXPECT_EQ(LW_ShaderGUIInfo_GetFromShaderClass(cls.c_str()), GetOSLNodeClassInfo(DataOf<OSLShaderNodeData>(node)));
}

TEST_F(OSLNode, UnchangedSourcesCompileOnceAndEachModeSwitchCompiles)
{
    GraphNode* node = Make(ID_GV_OSLSHADER, "OSL");
    ASSERT_TRUE(node);
    const HostPath file(WriteFile("blue.osl", kBlue).c_str());
    // The file is set before the count is taken, so that the later switch to mode 1 finds a source
    // to compile.
    node->SetParameter(DescriptionId(OSLNODE_FILE), HostVariant(file), 0);
    // The count is a running total, so the test works with differences from this point.
    const int before = LWTest_OSLCompileCount();

    Edit(node, OSLNODE_SOURCE, HostVariant(HostString(kBlue)));
    EXPECT_EQ(LWTest_OSLCompileCount() - before, 1);
    const std::string first = ClassOf(node);
    ASSERT_FALSE(first.empty());
    // Neither writing the same text again nor pressing the button may compile, so the difference
    // stays at 1 after both.
    Edit(node, OSLNODE_SOURCE, HostVariant(HostString(kBlue)));
    DescriptionCommand press{DescriptionId(OSLNODE_COMPILE)};
    node->Message(MSG_DESCRIPTION_COMMAND, &press);
    EXPECT_EQ(LWTest_OSLCompileCount() - before, 1) << "the cache answers an unchanged source";

    Edit(node, OSLNODE_MODE, HostVariant(Int32(1)));
    EXPECT_EQ(LWTest_OSLCompileCount() - before, 2);
    Edit(node, OSLNODE_FILE, HostVariant(file));
    EXPECT_EQ(LWTest_OSLCompileCount() - before, 2) << "the same resolved file";
    // The text is the one compiled first, yet the count goes from 2 to 3. The cache knows only the
    // latest source and does not keep one result per mode.
    Edit(node, OSLNODE_MODE, HostVariant(Int32(0)));
    EXPECT_EQ(LWTest_OSLCompileCount() - before, 3);
    EXPECT_FALSE(ClassOf(node).empty());
    // Only the current class is held: every recompilation released the one before.
    EXPECT_EQ(LWTest_ShaderClassReferences(ClassOf(node)), 1);
}

TEST_F(OSLNode, AMissingSourceFileGivesNoClassAndSaysWhich)
{
    // A parameter that was never set and an empty path give the same message. Only a path that was
    // given but not found is added to it.
    struct Case {
        const char* what;
        const char* file; // null: no file parameter
        std::string messages;
    } cases[] = {
        {"no file", nullptr, "Error: Missing OSL source file"},
        {"empty path", "", "Error: Missing OSL source file"},
        {"unresolvable", "nowhere/missing.osl", "Error: Missing OSL source file nowhere/missing.osl"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        GraphNode* node = Make(ID_GV_OSLSHADER, c.what);
        ASSERT_TRUE(node);
        if (c.file)
            node->SetParameter(DescriptionId(OSLNODE_FILE), HostVariant(HostPath(c.file)), 0);
        auto* data = DataOf<OSLShaderNodeData>(node);
        ASSERT_TRUE(data);
        // The mode is written straight into the container, so the direct call below is the first
        // thing to compile this node.
        node->GetOperatorContainer()->SetInt32(OSLNODE_MODE, 1);
        HostString errors;
        EXPECT_TRUE(data->Compile(node, errors, nullptr).empty());
        EXPECT_EQ(errors.ToUtf8(), c.messages);
        // The caller's error text and the node's message parameter must agree, since both tell
        // about the same failure.
        EXPECT_EQ(MessagesOf(node), c.messages);
    }
}

TEST_F(OSLNode, ASourceThatDoesNotReadKeepsTheCoreMessagesAndReleasesTheOldClass)
{
    GraphNode* node = Make(ID_GV_OSLSHADER, "OSL");
    ASSERT_TRUE(node);
    Edit(node, OSLNODE_SOURCE, HostVariant(HostString(kBlue)));
    const std::string good = ClassOf(node);
    ASSERT_FALSE(good.empty());
    EXPECT_TRUE(MessagesOf(node).empty()) << MessagesOf(node);

    // The parameter list is never closed, so the source cannot be read.
    Edit(node, OSLNODE_SOURCE, HostVariant(HostString("shader Broken(")));
    // Only the word "error" is looked for, because the rest of the text comes from the core.
    EXPECT_NE(MessagesOf(node).find("error"), std::string::npos) << MessagesOf(node);
    EXPECT_TRUE(DataOf<OSLShaderNodeData>(node)->compiledClass.empty());
    // The failed compilation still releases the previous class, so the node does not go on holding
    // a class its source no longer describes.
    EXPECT_EQ(LWTest_ShaderClassReferences(good), 0);
}

TEST_F(OSLNode, ACopyHoldsItsOwnReferenceAndTheDestructorReleasesIt)
{
    GraphNode* node = Make(ID_GV_OSLSHADER, "OSL");
    ASSERT_TRUE(node);
    Edit(node, OSLNODE_SOURCE, HostVariant(HostString(kBlue)));
    const std::string cls = ClassOf(node);
    ASSERT_FALSE(cls.empty());

    // The copy's data belongs to no node, and the pointer here owns it, so the test decides when
    // its destructor runs.
    std::unique_ptr<PluginData> copy(AllocOSLShaderNodeData());
    auto* copied = dynamic_cast<OSLShaderNodeData*>(copy.get());
    ASSERT_TRUE(copied);
    ASSERT_TRUE(DataOf<OSLShaderNodeData>(node)->CopyTo(*copied));
    EXPECT_EQ(copied->compiledClass.str(), cls);
    // The cached source is copied along with the class name, so the copy knows which text its
    // class was made from.
    EXPECT_EQ(copied->cachedSource.ToUtf8(), kBlue);
    EXPECT_EQ(LWTest_ShaderClassReferences(cls), 2);

    // The node is taken out of its graph before it is deleted, so the graph does not keep a
    // pointer to it.
    node->Remove();
    delete node;
    EXPECT_EQ(LWTest_ShaderClassReferences(cls), 1) << "the original released only its own";
    // The class must still be usable through the copy's reference after the original has gone.
    EXPECT_TRUE(LW_ShaderGUIInfo_GetFromShaderClass(cls.c_str()));
    copy.reset();
    EXPECT_EQ(LWTest_ShaderClassReferences(cls), 0);
}

TEST_F(OSLNode, TwoThreadsCompilingTheSameSourceCompileOnce)
{
    GraphNode* node = Make(ID_GV_OSLSHADER, "OSL");
    ASSERT_TRUE(node);
    // The text goes straight into the container without the edit message, so no compilation has
    // happened before the threads start.
    node->GetOperatorContainer()->SetString(OSLNODE_SOURCE, HostString(kBlue));
    auto* data = DataOf<OSLShaderNodeData>(node);
    ASSERT_TRUE(data);
    const int before = LWTest_OSLCompileCount();
    LWString results[2];
    std::thread threads[2];
    // Each thread has its own error text and its own result slot, and both share only the node and
    // its data. The index is captured by value because the loop changes it while the threads run.
    for (int i = 0; i < 2; ++i)
        threads[i] = std::thread([&, i] {
            HostString errors;
            results[i] = data->Compile(node, errors, nullptr);
        });
    // The results may be read only after both threads have ended.
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(LWTest_OSLCompileCount() - before, 1);
    EXPECT_FALSE(results[0].empty());
    EXPECT_EQ(results[0], results[1]);
    // Two callers received the class name, but the node still holds just one reference to it.
    EXPECT_EQ(LWTest_ShaderClassReferences(results[0].str()), 1);
}

TEST_F(OSLNode, TheModeShowsAndEnablesTheSourceParametersOfThatMode)
{
    GraphNode* node = Make(ID_GV_OSLSHADER, "OSL");
    ASSERT_TRUE(node);
    auto* data = DataOf<OSLShaderNodeData>(node);
    ASSERT_TRUE(data);
    // The node type's description as the module ships it.
    ParameterDescription shipped;
    ASSERT_TRUE(ReadDescriptionFile(std::string(LW_TEST_PLUGIN_DIR) + "/res/description/GVlwoslshader.json", shipped));
    // The shipped description is registered for the node type before the loop, because
    // GetDescription starts from it when it hides parameters.
    SetTypeDescription(ID_GV_OSLSHADER, shipped);
    struct Case {
        Int32 mode;
        bool text, file; // 2000 and 2006; 2004 and 2005
    } cases[] = {{0, true, false}, {1, false, true}, {2, false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        node->GetOperatorContainer()->SetInt32(OSLNODE_MODE, c.mode);
        // A new description for every mode keeps the hide flags of one row from showing up in the
        // next.
        ParameterDescription description;
        Int32 flags = 0;
        ASSERT_TRUE(data->GetDescription(node, description, flags));
        const struct {
            Int32 id;
            bool shown;
        } expected[] = {{OSLNODE_SOURCE, c.text},
                        {OSLNODE_LOAD_FILE, c.text},
                        {OSLNODE_FILE, c.file},
                        {OSLNODE_SHOW_FILE, c.file}};
        for (const auto& e : expected) {
            const BaseContainer* settings = description.FindParameter(DescriptionId(e.id));
            ASSERT_TRUE(settings) << e.id;
            // The setting stores whether a parameter is hidden, so it is negated to compare it
            // with the expected visibility.
            EXPECT_EQ(!settings->GetBool(DESC_HIDE), e.shown) << e.id;
        }
        const HostVariant none;
        // Enabling follows the same modes as visibility: mode 0 for the text, mode 1 for the file
        // and its button, and neither of them in mode 2.
        EXPECT_EQ(data->GetEnabling(node, DescriptionId(OSLNODE_SOURCE), none, 0, nullptr), c.mode == 0);
        EXPECT_EQ(data->GetEnabling(node, DescriptionId(OSLNODE_FILE), none, 0, nullptr), c.mode == 1);
        EXPECT_EQ(data->GetEnabling(node, DescriptionId(OSLNODE_SHOW_FILE), none, 0, nullptr), c.mode == 1);
    }
}

TEST_F(OSLNode, ThePathMapKeepsOnlyTheFileName)
{
    GraphNode* node = Make(ID_GV_OSLSHADER, "OSL");
    ASSERT_TRUE(node);
    node->SetParameter(DescriptionId(OSLNODE_FILE), HostVariant(HostPath("/shaders/sub/blue.osl")), 0);
    node->Message(200000040, nullptr);
    // The path does not need to exist for this. The folders are cut off the stored value itself,
    // so "/shaders/sub/blue.osl" becomes "blue.osl".
    const HostVariant* file = node->GetOperatorContainer()->Find(OSLNODE_FILE);
    ASSERT_TRUE(file);
    EXPECT_EQ(file->GetPath().GetString().ToUtf8(), "blue.osl");
}

TEST_F(OSLNode, TheLoadButtonReadsAFileIntoTheTextAndTheShowButtonOpensOnlyAnExistingFile)
{
    GraphNode* node = Make(ID_GV_OSLSHADER, "OSL");
    ASSERT_TRUE(node);
    // The file dialogs need the host's user interface services, which are switched off again at
    // the end of the test.
    host().SetUiServices(true);
    const std::string file = WriteFile("blue.osl", kBlue);
    DescriptionCommand load{DescriptionId(OSLNODE_LOAD_FILE)};
    // Cancelled, then a file that cannot be read: the text stays.
    QueueFileAnswer(std::nullopt);
    // The empty answer queued above stands for a cancelled dialog. Answers are queued one at a
    // time, each just before the press that uses it.
    node->Message(MSG_DESCRIPTION_COMMAND, &load);
    // This file is never written, so the dialog gives a path but reading it fails.
    QueueFileAnswer((folder / "unreadable.osl").string());
    node->Message(MSG_DESCRIPTION_COMMAND, &load);
    EXPECT_EQ(node->GetOperatorContainer()->GetString(OSLNODE_SOURCE).ToUtf8(), kDefaultSource);
    QueueFileAnswer(file);
    node->Message(MSG_DESCRIPTION_COMMAND, &load);
    EXPECT_EQ(node->GetOperatorContainer()->GetString(OSLNODE_SOURCE).ToUtf8(), kBlue);
    // The cancelled and the failed attempt count as well, because each press opened a dialog.
    ASSERT_EQ(FileRequests().size(), 3u);
    EXPECT_EQ(FileRequests()[0], GetResourceText(59).ToUtf8());

    DescriptionCommand show{DescriptionId(OSLNODE_SHOW_FILE)};
    const std::string missing = (folder / "missing.osl").string();
    node->SetParameter(DescriptionId(OSLNODE_FILE), HostVariant(HostPath(missing.c_str())), 0);
    node->Message(MSG_DESCRIPTION_COMMAND, &show);
    // A path to a file that does not exist opens nothing.
    EXPECT_TRUE(OpenedPaths().empty());
    node->SetParameter(DescriptionId(OSLNODE_FILE), HostVariant(HostPath(file.c_str())), 0);
    node->Message(MSG_DESCRIPTION_COMMAND, &show);
    ASSERT_EQ(OpenedPaths().size(), 1u);
    // The list was empty until now, so its only entry comes from the second press, with the path
    // unchanged.
    EXPECT_EQ(OpenedPaths()[0], std::make_pair(file, Int32(0)));
    host().SetUiServices(false);
}
