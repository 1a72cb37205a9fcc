// Evaluating one graph material: what makes its graph run again, what an unchanged call costs,
// refused graphs, and texture paths repaired on request.
#include "GraphExecutionSupport.h"
#include "support/SmallStack.h"

#include "GraphUtils.h"
#include "ShaderInfo.h"
#include "base/LWFile.h"

#include <kxhost/files.h>

#include <filesystem>
#include <fstream>

namespace {

// Builds small node graphs, passes them to Execute and judges the outcome by three things: the
// changed flag, the stored GraphMaterial data, and the list of recorded runs, which gains the
// material's name when its graph is calculated. The usual pattern is to execute once so that state
// is stored, alter a single thing, then execute again to see whether it counted. That first call
// must come before the alteration, because a new graph reports a change anyway. TextureRepair puts
// a temporary folder tree under the same pattern to test file paths.
class GraphExecution : public GraphExecutionFixture {};

TEST_F(GraphExecution, UnchangedSecondCallReportsNoChange)
{
    HostMaterial* a = AddGraph("A");
    GraphMaterial* data = GetGraphMaterialData(a);
    ASSERT_TRUE(data);
    bool changed = false;
    // The first call has no stored state to compare with, so it must report a change and leave a
    // non-empty executionId, which the later calls are measured against.
    ASSERT_TRUE(Execute(a, changed));
    EXPECT_TRUE(changed);
    EXPECT_TRUE(data->valid);
    const std::string firstId = data->executionId.ToUtf8();
    EXPECT_FALSE(firstId.empty());

    // Nothing was touched since the first call, so the id stays and the run list still holds a
    // single "A". A second entry would mean the graph was calculated again for nothing.
    ASSERT_TRUE(Execute(a, changed));
    EXPECT_FALSE(changed) << "the stored count must include the signatures stored with it";
    EXPECT_EQ(data->executionId.ToUtf8(), firstId);
    EXPECT_EQ(Joined(RecordedRuns()), "A");

    // A node's change is seen, once.
    HostGraphNode* recorder = Recorder(a);
    ASSERT_TRUE(recorder);
    // A new node name is enough to alter the id. Over the whole test four calls give two runs,
    // "A,A": the first call and the one after the rename.
    recorder->SetName(HostString("Recorder 2"));
    ASSERT_TRUE(Execute(a, changed));
    EXPECT_TRUE(changed);
    EXPECT_NE(data->executionId.ToUtf8(), firstId);
    ASSERT_TRUE(Execute(a, changed));
    EXPECT_FALSE(changed);
    EXPECT_EQ(Joined(RecordedRuns()), "A,A");
}

TEST_F(GraphExecution, TimeOnlyChangeRunsOnlyWithLinkedContentAnimated)
{
    struct Case {
        const char* name;
        Int32 type;  // the node wired into the recorder
        bool wired;
        bool runs;   // a time change makes the graph run again
        bool linked; // linkedContentAnimated
        bool shader; // shaderTimeDependent
    };
    // The rows separate two kinds of time dependence. A wired time node sets linkedContentAnimated
    // and makes the graph run again; a wired clock shader sets only shaderTimeDependent, and a new
    // time alone does not run its graph.
    const Case cases[] = {
        {"time node", GVtime, true, true, true, false},
        {"unwired time node", GVtime, false, false, false, false},
        {"clock shader", ID_GV_SHADER, true, false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The previous case left the document at 1/24. Without this reset the later SetTime would
        // change nothing, and the cases that expect no run would pass without testing anything.
        doc().SetTime(HostTime{0, 1});
        HostMaterial* m = AddGraph(c.name);
        HostGraphNode* recorder = Recorder(m);
        HostGraphNode* source = c.type == GVtime ? Make(m, GVtime, "Time") : MakeShader(m, "GraphClock");
        ASSERT_TRUE(recorder && source);
        if (c.wired) {
            // The two kinds of source have different output ports, but both feed the recorder's
            // input 10000. In the unwired case the time node still sits in the graph, and nothing
            // reads it.
            ASSERT_TRUE(Wire(source, c.type == GVtime ? 50000 : GRAPH_SHADER_FIRST_OUTPUT, recorder, 10000));
        }
        bool changed = false;
        ASSERT_TRUE(Execute(m, changed));
        ASSERT_TRUE(changed);
        const GraphMaterial* data = GetGraphMaterialData(m);
        EXPECT_EQ(data->linkedContentAnimated, c.linked);
        EXPECT_EQ(data->shaderTimeDependent, c.shader);

        doc().SetTime(HostTime{1, 24});
        // The flag is still true from the call above, so the cases expecting false also prove that
        // Execute writes it on an unchanged call.
        ASSERT_TRUE(Execute(m, changed));
        EXPECT_EQ(changed, c.runs);
    }
}

TEST_F(GraphExecution, MovingAPickedCameraRunsTheGraphOnlyWhereTheNodeIsRead)
{
    kxhost::Object* cam = doc().AddObject(Ocamera, "Cam");
    const Int32 picked = Int32(ShaderInfo::FindParamDescIdByName(ShaderInfo::GetGUIInfo("GraphTestShader"), "picked"));
    ASSERT_GT(picked, 0);
    for (const bool wired : {true, false}) {
        SCOPED_TRACE(wired ? "wired" : "unwired");
        HostMaterial* m = AddGraph(wired ? "Wired" : "Unwired");
        HostGraphNode* recorder = Recorder(m);
        HostGraphNode* picker = MakeShader(m, "GraphTestShader");
        ASSERT_TRUE(recorder && picker);
        // The link is set in both passes, so the wire is the only difference between them.
        picker->GetOperatorContainer()->SetLink(picked, cam);
        if (wired) {
            ASSERT_TRUE(Wire(picker, GRAPH_SHADER_FIRST_OUTPUT, recorder, 10000));
        }
        bool changed = false;
        ASSERT_TRUE(Execute(m, changed));
        // The second call shows that the graph has settled, so a change reported after the move
        // can come only from the camera.
        ASSERT_TRUE(Execute(m, changed));
        EXPECT_FALSE(changed);

        Matrix moved = cam->GetMl();
        moved.off.y += 5;
        // The matrix was edited in a local copy; the camera moves only here.
        cam->SetMl(moved);
        ASSERT_TRUE(Execute(m, changed));
        EXPECT_EQ(changed, wired);
        // The new position was taken up by the previous call, so one move is reported once and not
        // at every call after it.
        ASSERT_TRUE(Execute(m, changed));
        EXPECT_FALSE(changed);
    }
}

TEST_F(GraphExecution, EqualTimesInOtherTermsAreNoChange)
{
    HostMaterial* m = AddGraph("Timed");
    HostGraphNode* recorder = Recorder(m);
    HostGraphNode* time = Make(m, GVtime, "Time");
    // The wire matters: with an unread time node, every later call would report no change and the
    // comparison would not be tested.
    ASSERT_TRUE(recorder && time && Wire(time, 50000, recorder, 10000));
    bool changed = false;
    doc().SetTime(HostTime{1, 24});
    ASSERT_TRUE(Execute(m, changed));
    // Comparing numerator and denominator separately would see 1/24 and 2/48 as different. The
    // later 3/48 equals 1/16, a truly different time, and must be noticed.
    doc().SetTime(HostTime{2, 48});
    ASSERT_TRUE(Execute(m, changed));
    EXPECT_FALSE(changed) << "1/24 and 2/48 are the same time";
    doc().SetTime(HostTime{3, 48});
    ASSERT_TRUE(Execute(m, changed));
    EXPECT_TRUE(changed);
}

TEST_F(GraphExecution, ReferencedMaterialPassesOnItsTimeFlags)
{
    HostMaterial* a = AddGraph("A");
    HostMaterial* b = AddGraph("B");
    HostGraphNode* recorder = Recorder(b);
    HostGraphNode* time = Make(b, GVtime, "Time");
    ASSERT_TRUE(recorder && time && Wire(time, 50000, recorder, 10000));
    // A has no time node of its own, so its linkedContentAnimated flag can come only through this
    // reference.
    ASSERT_TRUE(Reference(a, b));
    bool changed = false;
    ASSERT_TRUE(Execute(b, changed));
    ASSERT_TRUE(Execute(a, changed));
    EXPECT_TRUE(GetGraphMaterialData(a)->linkedContentAnimated);
    doc().SetTime(HostTime{5, 24});
    // Only A is executed after the time moves. It has to notice the change itself, without B being
    // executed first.
    ASSERT_TRUE(Execute(a, changed));
    EXPECT_TRUE(changed) << "what A shows of B moves with the time";
}

TEST_F(GraphExecution, RefusedGraphsKeepTheirStateUnstored)
{
    // A graph that references its own material fails every call.
    HostMaterial* a = AddGraph("A");
    ASSERT_TRUE(Reference(a, a));
    bool changed = false;
    // Since a refusal stores nothing, the second call reports a change again and repeats the
    // check, which is why the loop message is expected twice.
    for (int call = 0; call < 2; ++call) {
        EXPECT_FALSE(Execute(a, changed));
        EXPECT_TRUE(changed);
    }
    EXPECT_FALSE(GetGraphMaterialData(a)->valid);
    EXPECT_EQ(log.Count(LW_LOG_DEBUG, "ExecuteGraph: Material A: Loop detected in Shader Graph"), 2u);
    EXPECT_TRUE(RecordedRuns().empty()) << "a refused graph is not calculated";

    // A failed calculation is logged and tried again at the next call.
    HostMaterial* b = AddGraph("B");
    // This switch is static and so shared by all recording nodes. It must be back to false before
    // the retry, and would otherwise carry over into later tests.
    RecordingNodeData::fail = true;
    EXPECT_FALSE(Execute(b, changed));
    EXPECT_TRUE(log.Has("ExecuteGraph: CalcError:7 Name:B", LW_LOG_DEBUG));
    EXPECT_FALSE(GetGraphMaterialData(b)->valid);
    RecordingNodeData::fail = false;
    // The graph was not edited after the failure. It runs again because the failed call did not
    // leave it marked as valid and up to date.
    EXPECT_TRUE(Execute(b, changed));
    EXPECT_TRUE(changed);
    EXPECT_TRUE(GetGraphMaterialData(b)->valid);
}

TEST_F(GraphExecution, AGraphDeeperThanItsEvaluationCanTakeIsRefusedNamingTheMaterial)
{
    // The output, the material node and a chain of shaders on its diffuse colour.
    const Int32 diffuse = Int32(ShaderInfo::FindParamDescIdByName(ShaderInfo::GetGUIInfo("Material"), "diffuse_color"));
    ASSERT_GT(diffuse, 0);
    // The output and the material node count towards the depth, so it is shaders + 2: the first
    // case lands exactly on kMaxGraphEvaluationDepth, the second one above it, and the third is
    // 2002 deep.
    struct Case {
        const char* name;
        int shaders;
        bool runs;
    } cases[] = {
        {"AtTheLimit", kMaxGraphEvaluationDepth - 2, true},
        {"OneTooDeep", kMaxGraphEvaluationDepth - 1, false},
        {"Thousands", 2000, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The run list is compared with this case's name alone, so entries from earlier cases must
        // go first.
        RecordedRuns().clear();
        HostMaterial* m = AddGraph(c.name);
        HostElement* found = FindNodeOfType(MasterOf(m)->GetRoot(), ID_GV_SHADER);
        HostGraphNode* consumer = found ? found->ToGraphNode() : nullptr;
        ASSERT_TRUE(consumer);
        Int32 port = diffuse;
        // The chain grows away from the output: the first shader feeds the material's diffuse
        // colour, and each later one feeds the first parameter of the shader made before it.
        for (int i = 0; i < c.shaders; ++i) {
            HostGraphNode* shader = MakeShader(m, "GraphTestShader");
            ASSERT_TRUE(shader && Wire(shader, GRAPH_SHADER_FIRST_OUTPUT, consumer, port));
            consumer = shader;
            port = SHADERNODE_FIRST_PARAM; // base_color
        }
        // On a thread with a render thread's stack: what is evaluated must fit.
        bool changed = false;
        // Starts as the opposite of the expected result, so the check fails if the lambda never
        // runs.
        bool executed = !c.runs;
        RunOnStackOf(kRenderThreadStack, [&] { executed = Execute(m, changed); });
        EXPECT_EQ(executed, c.runs);
        EXPECT_EQ(GetGraphMaterialData(m)->valid, c.runs);
        EXPECT_EQ(Joined(RecordedRuns()), c.runs ? c.name : "") << "a refused graph is not calculated";
        const std::string line = std::string("Material '") + c.name + "': Shader Graph is " +
                                 std::to_string(c.shaders + 2) + " nodes deep, more than the " +
                                 std::to_string(kMaxGraphEvaluationDepth) + " its evaluation can take";
        EXPECT_EQ(log.Has(line, LW_LOG_ERROR), !c.runs) << line;
    }
}

// Maps drive D to a fresh temporary folder, with the document in proj. tex.png exists only beside
// the document, while kept.png exists both there and in here, so a path to the second copy can be
// told apart from a bare name.
class TextureRepair : public GraphExecutionFixture {
protected:
    void SetUp() override
    {
        GraphExecutionFixture::SetUp();
        char pattern[] = "/tmp/lwkx_repair_XXXXXX";
        // mkdtemp writes the final name into the array it is given, so the pattern must be a
        // writable array and is read only after the call.
        ASSERT_TRUE(mkdtemp(pattern));
        m_root = pattern;
        std::filesystem::create_directories(m_root / "proj");
        kxhost::SetDriveRoot('D', m_root.string());
        doc().SetFilePath("D:\\proj\\scene.kxd");
        std::ofstream(m_root / "proj" / "tex.png") << "x";
        std::filesystem::create_directories(m_root / "here");
        std::ofstream(m_root / "here" / "kept.png") << "x";
        std::ofstream(m_root / "proj" / "kept.png") << "x";
    }
    void TearDown() override
    {
        std::filesystem::remove_all(m_root);
        GraphExecutionFixture::TearDown();
    }
    std::filesystem::path m_root;
};

TEST_F(TextureRepair, MovedTexturesGetTheirBareNameAndKeepTheirSettings)
{
    HostMaterial* m = AddGraph("Textured");
    HostGraphNode* sampler = MakeShader(m, "TextureSampler");
    HostGraphNode* other = MakeShader(m, "TextureSampler");
    HostGraphNode* recorder = Recorder(m);
    ASSERT_TRUE(sampler && other && recorder);
    // The host's texture search finds a file of a vanished folder by its bare name beside the
    // document; what it cannot follow is a store it does not read as files.
    LWFile moved;
    moved.path = HostString("assetdb:/old/tex.png");
    moved.colorspace = HostString("ACEScg");
    moved.layerset = HostString("beauty");
    moved.animation = 1;
    moved.framestart = 3;
    moved.frameend = 9;
    ASSERT_TRUE(SetLWFileParameter(sampler, DescriptionId(SHADERNODE_FIRST_PARAM), moved));
    // Copies every setting and changes only the path, so the two samplers differ just in whether
    // the file can be found beside the document.
    LWFile lost = moved;
    lost.path = HostString("assetdb:/old/nowhere.png");
    ASSERT_TRUE(SetLWFileParameter(other, DescriptionId(SHADERNODE_FIRST_PARAM), lost));
    // Plain path parameters: one that resolves where it points (its bare name would too), one
    // that does not.
    recorder->GetOperatorContainer()->Set(5, HostVariant(HostPath("D:\\here\\kept.png")));
    recorder->GetOperatorContainer()->Set(6, HostVariant(HostPath("assetdb:/old/tex.png")));

    bool changed = false;
    // Runs with broken paths already in place but no request made, to show that evaluation by
    // itself leaves them alone.
    ASSERT_TRUE(Execute(m, changed));
    EXPECT_EQ(GetLWFileParameter(sampler, DescriptionId(SHADERNODE_FIRST_PARAM)).path.ToUtf8(),
              "assetdb:/old/tex.png")
        << "paths are repaired only on request";

    // This is the request: it makes the next Execute repair paths, and also report a change
    // although no node was edited.
    GraphMaterial::MarkDirty(m);
    ASSERT_TRUE(Execute(m, changed));
    EXPECT_TRUE(changed);
    const LWFile repaired = GetLWFileParameter(sampler, DescriptionId(SHADERNODE_FIRST_PARAM));
    // Only the path may differ from what was stored. The remaining fields are checked one by one
    // because a repair that wrote back a fresh LWFile would lose them.
    EXPECT_EQ(repaired.path.ToUtf8(), "tex.png");
    EXPECT_EQ(repaired.colorspace.ToUtf8(), "ACEScg");
    EXPECT_EQ(repaired.layerset.ToUtf8(), "beauty");
    EXPECT_EQ(repaired.animation, 1);
    EXPECT_EQ(repaired.framestart, 3);
    EXPECT_EQ(repaired.frameend, 9);
    EXPECT_EQ(GetLWFileParameter(other, DescriptionId(SHADERNODE_FIRST_PARAM)).path.ToUtf8(),
              "assetdb:/old/nowhere.png")
        << "a file found nowhere keeps its path";
    const BaseContainer* plain = recorder->GetOperatorContainer();
    EXPECT_EQ(plain->Find(5)->GetPath().GetString().ToUtf8(), "D:\\here\\kept.png");
    EXPECT_EQ(plain->Find(6)->GetPath().GetString().ToUtf8(), "tex.png");

    // The request is used up.
    ASSERT_TRUE(SetLWFileParameter(sampler, DescriptionId(SHADERNODE_FIRST_PARAM), moved));
    ASSERT_TRUE(Execute(m, changed));
    EXPECT_EQ(GetLWFileParameter(sampler, DescriptionId(SHADERNODE_FIRST_PARAM)).path.ToUtf8(),
              "assetdb:/old/tex.png");
}

} // namespace
