#include "support/HostDocumentFixture.h"

#include "SceneWalker.h"

#include <kxhost/kxd.h>

#include <map>
#include <string>
#include <vector>

namespace {

// Records every step of a walk: "+Name" Enter (with "[flags#index c base/stride]" when the context
// is not empty), "=Name" VisitGeometry ("=Name@hook" inside the hook's objects), "-Name" Leave.
class TraceWalker : public ObjectStackWalker {
public:
    void Begin(HostDocument*) override { trace.push_back("Begin"); }
    void End(HostDocument*) override { trace.push_back("End"); }
    void Enter(HostObject* object, WalkContext context, int32_t& mask) override
    {
        std::string name = object->GetName().ToUtf8();
        std::string step = "+" + name;
        if (context.flags || context.instanceIndex || context.cloneBase || context.cloneStride) {
            step += "[" + std::to_string(context.flags);
            if (context.flags & InstanceIndexed)
                step += "#" + std::to_string(context.instanceIndex);
            if (context.cloneBase || context.cloneStride)
                step += " c" + std::to_string(context.cloneBase) + "/" + std::to_string(context.cloneStride);
            step += "]";
        }
        trace.push_back(step);
        auto stop = masks.find(name);
        if (stop != masks.end() && stop->second == 0) {
            mask = 0; // without the base: nothing is left on the stack
            return;
        }
        ObjectStackWalker::Enter(object, context, mask);
        if (stop != masks.end())
            mask &= stop->second;
        maxDepth = std::max(maxDepth, stack.size());
    }
    void VisitGeometry(HostObject* object) override
    {
        trace.push_back("=" + object->GetName().ToUtf8() + (inHookObjects ? "@hook" : ""));
    }
    void Leave(HostObject* object, WalkContext context) override
    {
        trace.push_back("-" + object->GetName().ToUtf8());
        ObjectStackWalker::Leave(object, context);
    }

    std::vector<std::string> trace;
    std::map<std::string, int32_t> masks; // by object name: bits to keep; 0 stops at Enter
    size_t maxDepth = 0;
};

using Trace = std::vector<std::string>;

} // namespace

class SceneWalkerTest : public HostDocumentFixture {
protected:
    void Load(const char* name)
    {
        std::string error;
        auto loaded = kxhost::LoadDocumentFile(std::string(LW_TEST_FIXTURES_DIR) + "/kxd/walker/" + name, error);
        ASSERT_TRUE(loaded) << error;
        host().SetActiveDocument(std::move(loaded));
    }
    static Trace Walk(TraceWalker& walker)
    {
        walker.Walk(&doc());
        EXPECT_TRUE(walker.stack.empty());
        EXPECT_EQ(walker.instanceDepth, 0);
        EXPECT_FALSE(walker.inHookObjects);
        return walker.trace;
    }
    static Trace Walk()
    {
        TraceWalker walker;
        return Walk(walker);
    }
};

TEST_F(SceneWalkerTest, EmptyDocumentOnlyBeginsAndEnds)
{
    Load("empty.kxd");
    EXPECT_EQ(Walk(), (Trace{"Begin", "End"}));
}

TEST_F(SceneWalkerTest, InstancesVisitTheirReferenceOnceUnlessExpanded)
{
    Load("instances.kxd");
    const Trace head = {"Begin", "+Cube", "=Cube", "-Cube", "+Lamp", "=Lamp", "-Lamp",
                        "+Plain", "+Cube[1]", "=Cube", "-Cube", "-Plain", "+Render5"};
    // Lights are never reached through an instance; an ignored instance and a dangling link end there.
    const Trace tail = {"-Render5", "+RenderNone", "-RenderNone", "+LampInst", "-LampInst",
                        "+Ignored", "-Ignored", "+Dangling", "-Dangling", "End"};
    Trace once = head;
    for (const char* s : {"+Cube[5#0]", "=Cube", "-Cube"})
        once.push_back(s);
    once.insert(once.end(), tail.begin(), tail.end());
    EXPECT_EQ(Walk(), once);

    TraceWalker expanding;
    expanding.expandRenderInstances = true;
    Trace all = head;
    for (int i = 0; i < 5; ++i)
        for (std::string s : {"+Cube[5#" + std::to_string(i) + "]", std::string("=Cube"), std::string("-Cube")})
            all.push_back(s);
    all.insert(all.end(), tail.begin(), tail.end());
    EXPECT_EQ(Walk(expanding), all);
}

TEST_F(SceneWalkerTest, DeformCacheWinsOverTheGeneratorCache)
{
    Load("caches.kxd");
    const Trace genOnly = {"+GenOnly", "+CacheRoot[8]", "=CacheRoot", "+Piece", "=Piece", "-Piece", "-CacheRoot", "-GenOnly"};
    Trace expected = {"Begin", "+Both", "+Deformed[16]", "=Deformed", "-Deformed", "+Child", "=Child", "-Child", "-Both"};
    expected.insert(expected.end(), genOnly.begin(), genOnly.end());
    expected.push_back("End");
    EXPECT_EQ(Walk(), expected);

    // Without the deform-cache bit neither cache nor the object itself is visited.
    TraceWalker noDeform;
    noDeform.masks["Both"] = ~SceneWalker::VisitDeformCache;
    expected = {"Begin", "+Both", "+Child", "=Child", "-Child", "-Both"};
    expected.insert(expected.end(), genOnly.begin(), genOnly.end());
    expected.push_back("End");
    EXPECT_EQ(Walk(noDeform), expected);
}

TEST_F(SceneWalkerTest, DisabledObjectsGiveTheirChildrenOnly)
{
    Load("disabled.kxd");
    EXPECT_EQ(Walk(), (Trace{"Begin", "+Off", "+Kid", "=Kid", "-Kid", "-Off", "+Group", "+Inner", "=Inner", "-Inner",
                             "-Group", "End"}));
}

TEST_F(SceneWalkerTest, MaskOfZeroEndsTheVisitOfThatObject)
{
    Load("caches.kxd");
    TraceWalker walker;
    walker.masks["Both"] = 0;
    walker.masks["CacheRoot"] = 0;
    // Neither caches, children nor Leave run for a stopped object; its parent still leaves.
    EXPECT_EQ(Walk(walker), (Trace{"Begin", "+Both", "+GenOnly", "+CacheRoot[8]", "-GenOnly", "End"}));
}

TEST_F(SceneWalkerTest, InstanceNeverWalksIntoItselfOrAnAncestor)
{
    Load("self_instance.kxd");
    TraceWalker walker;
    EXPECT_EQ(Walk(walker), (Trace{"Begin", "+Parent", "=Parent", "+SelfRef", "-SelfRef", "-Parent", "+Loop", "-Loop",
                                   "+A", "+B[1]", "-B", "-A", "+B", "+A[1]", "-A", "-B", "End"}));
    EXPECT_EQ(walker.maxDepth, 2u);
}

TEST_F(SceneWalkerTest, MultiInstancesShowTheItemsOfTheirMode)
{
    Load("multi_instances.kxd");
    EXPECT_EQ(Walk(), (Trace{"Begin",
                             // first item only
                             "+MFirst", "+F0[8]", "=F0", "-F0", "-MFirst",
                             // the current item moved back by (steps + 1) x offset
                             "+MCurrent", "+C2[8]", "=C2", "-C2", "-MCurrent",
                             // from the current item to the step count, as far as there are items
                             "+MAll", "+A1[8]", "=A1", "-A1", "+A2[8]", "=A2", "-A2", "-MAll",
                             // list mode: listed children by position; an object that is no child is passed over
                             "+MList", "+L1[8]", "=L1", "-L1", "+LA", "=LA", "-LA", "+LB", "=LB", "-LB", "-MList",
                             "+MEmpty", "-MEmpty",
                             // consumed by the generator above it: nothing expanded, children still walked
                             "+Consumer", "=Consumer", "+MInput", "+InputKid", "=InputKid", "-InputKid", "-MInput",
                             "-Consumer", "End"}));
}

TEST_F(SceneWalkerTest, RenderInstancesOfAClonerCarryCloneData)
{
    Load("clones.kxd");
    TraceWalker walker;
    walker.expandRenderInstances = true;
    EXPECT_EQ(Walk(walker),
              (Trace{"Begin", "+Cloner", "+Root[8]", "=Root", "+Sources", "=Sources", "+Src", "=Src", "-Src", "-Sources",
                     "+RI1", "+Src[5#0 c7/2]", "=Src", "-Src", "+Src[5#1 c7/2]", "=Src", "-Src", "-RI1",
                     "+RI2", "+Src[5#0 c7/2]", "=Src", "-Src", "+Src[5#1 c7/2]", "=Src", "-Src", "-RI2",
                     "-Root", "+Template", "=Template", "-Template", "-Cloner",
                     // a cache child that is no render instance ends the stride, and the base with it
                     "+Mixed", "+Root2[8]", "=Root2", "+RI3", "+Src2[5#0]", "=Src2", "-Src2", "-RI3", "+Loose", "=Loose",
                     "-Loose", "+Src2", "=Src2", "-Src2", "-Root2", "-Mixed", "End"}));
    EXPECT_EQ(WalkCloneIndex(WalkContext{5, 1, 7, 2}), 9u);
    EXPECT_EQ(WalkCloneIndex(WalkContext{5, 3, 7, 0}), 3u);
}

TEST_F(SceneWalkerTest, HookObjectsAreWalkedLastWithPlainRenderInstances)
{
    Load("hook_objects.kxd");
    // Only the first object the hook hands out is walked, and only of hook 1054188.
    const Trace plain = {"Begin", "+Top", "=Top", "-Top", "+HookRoot", "=HookRoot@hook", "+HCube", "=HCube@hook", "-HCube",
                         "+HRender", "+HCube[1]", "=HCube@hook", "-HCube", "-HRender", "-HookRoot", "End"};
    EXPECT_EQ(Walk(), plain);

    TraceWalker indexed;
    indexed.hookRenderInstancesPlain = false;
    Trace expected = plain;
    expected[10] = "+HCube[5#0]";
    EXPECT_EQ(Walk(indexed), expected);
}

TEST_F(SceneWalkerTest, BaseWalkerVisitsEveryObjectOnceWithoutResolvingInstances)
{
    Load("instances.kxd");
    struct Counter : SceneWalker {
        void VisitObject(HostObject*) override { ++visits; }
        int visits = 0;
    } counter;
    counter.Walk(&doc());
    EXPECT_EQ(counter.visits, 8);
}

TEST_F(SceneWalkerTest, UnbalancedLeaveIsReportedAndTheWalkGoesOn)
{
    Load("caches.kxd");
    TraceWalker walker;
    walker.document = &doc();
    HostObject* both = doc().GetFirstObject();
    host().ClearConsole();
    walker.Leave(both, WalkContext{});
    EXPECT_NE(host().ConsoleText().find("Assertion failed"), std::string::npos);
    EXPECT_TRUE(walker.stack.empty());
    walker.Visit(both, WalkContext{});
    EXPECT_TRUE(walker.stack.empty());
    EXPECT_EQ(walker.trace.back(), "-Both");
}
