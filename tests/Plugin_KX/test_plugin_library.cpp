/*
 * Tests the Lib wrappers through which other plug-ins reach the renderer's library, both before
 * that library is installed and after. A wrapper called too early answers a fallback, so most
 * cases call BringUp first, and readiness additionally needs message 1000. The cases then cover
 * version comparison, the limited listener slots, AOV lists copied in and out of the render video
 * post, the walk over a graph material's nodes, and the helpers that answer instance queries. Host
 * elements are created by NewElement and freed with their pointer, while AOV records handed out
 * must be freed by the caller.
 */
#include "support/PluginFixture.h"

#include "AOVList.h"
#include "AOVRecord.h"
#include "ObjectTracker.h"
#include "PluginLibrary.h"
#include "base/Utils.h"

#include <memory>
#include <string>
#include <vector>

using PluginLibraryTest = PluginFixture;

namespace {
// Five listeners, one more than there are slots. They do nothing; registration tells them apart by
// address, so each needs a function of its own.
void ListenerA(Int32, const BaseContainer*, void*) {}
void ListenerB(Int32, const BaseContainer*, void*) {}
void ListenerC(Int32, const BaseContainer*, void*) {}
void ListenerD(Int32, const BaseContainer*, void*) {}
void ListenerE(Int32, const BaseContainer*, void*) {}

// Records the visit as "enter NAME", "shader CLASS" and "node TYPE".
class RecordingVisitor final : public GraphMaterialNodeVisitor {
public:
    // The return value decides whether the visit goes down into the children of the node.
    bool Enter(HostGraphNode* node) override
    {
        seen.push_back("enter " + HostToStdString(node->GetName()));
        return enterChildren;
    }
    void ShaderNode(HostGraphNode*, const HostString& shaderClass) override
    {
        seen.push_back("shader " + HostToStdString(shaderClass));
    }
    void OtherNode(HostGraphNode* node) override { seen.push_back("node " + std::to_string(node->GetType())); }
    // Set to false to stop the visit at the first node entered.
    bool enterChildren = true;
    std::vector<std::string> seen;
};

// The name goes through SetParameter because it is an ordinary parameter, while the type has a
// setter of its own. The flags are only an argument the call requires.
AOVRecord RecordOfType(Int32 type, const char* name)
{
    AOVRecord r;
    r.SetType(type);
    Int32 flags = 0;
    r.SetParameter(DescriptionId(AOV_NAME), HostVariant(HostString(name)), flags);
    return r;
}

// The render video post, made by the host as a plug-in element and freed with the pointer.
std::unique_ptr<HostElement, void (*)(HostElement*)> NewElement(Int32 type)
{
    return {HostElement::Alloc(type), [](HostElement* e) {
                if (e)
                    e->Destroy();
            }};
}
} // namespace

// Runs the start-up in separate steps instead of BringUp, because the wrappers have to be called
// after initialisation but before Start installs the library.
TEST_F(PluginLibraryTest, WrappersAnswerFallbacksUntilTheLibraryIsInstalled)
{
    ASSERT_EQ(Initialise(), 1);
    ASSERT_EQ(Message(1), 1);
    EXPECT_FALSE(PrimePluginLibraryLookup());
    EXPECT_EQ(LibGetLibraryVersion(), 0);
    EXPECT_EQ(LibGetRendererVersionPacked(), 0);
    EXPECT_FALSE(LibRegisterIprListener(&ListenerA, nullptr));
    EXPECT_EQ(LibOpenIprView(nullptr), 0);
    EXPECT_EQ(LibLookup(8), nullptr);
    // Null arguments are passed to most wrappers here. The checks are about fallbacks without a
    // library, so no real node or video post is needed.
    double rgb[3] = {};
    EXPECT_FALSE(LibGetNodeColor(rgb, nullptr));
    EXPECT_EQ(LibGetOutputNode(nullptr), nullptr);
    EXPECT_EQ(LibGetGraphMaterialNodeMaster(nullptr), nullptr);
    RecordingVisitor visitor;
    EXPECT_FALSE(LibVisitGraphMaterialNodes(visitor, nullptr));
    HostPointerArray records;
    EXPECT_FALSE(LibSetVideoPostAOVs(nullptr, records));
    EXPECT_FALSE(LibGetVideoPostAOVs(nullptr, records));
    EXPECT_EQ(LibNewAOV(), nullptr);
    EXPECT_TRUE(LibGetAOVParameter(nullptr, DescriptionId(AOV_TYPE)).IsNone());
    EXPECT_TRUE(LibGetMultiPartEffectivePath(nullptr).IsEmpty());
    BaseContainer files;
    EXPECT_FALSE(LibGetProxyDependencies(HostPath("x.lwproxy"), files));
    EXPECT_FALSE(SetParticleSourceFlag(nullptr, true));
    ASSERT_EQ(Start(), 1);
    EXPECT_EQ(LibGetLibraryVersion(), 1003);
    // The table declares its size as 200, and the lookup accepts an offset up to and including
    // that number, so 201 is the first to be refused.
    ASSERT_NE(LibLookup(200), nullptr);
    EXPECT_EQ(LibLookup(201), nullptr);
    // Read as Int32 values, index 1 is the number at byte 4, the declared size that bounds the
    // lookups above.
    EXPECT_EQ(static_cast<Int32*>(LibLookup(8))[1], 200);
}

TEST_F(PluginLibraryTest, RendererVersionAndReadiness)
{
    BringUp();
    Int32 major = -1, minor = -1, build = -1;
    LibGetRendererVersion(major, minor, build);
    // Folds the three parts into one check: 3 * 100 + 5 * 10 + 0 is 350 for version 3.5.0.
    EXPECT_EQ(major * 100 + minor * 10 + build, 350);
    // The packed form weighs major by 10000 and minor by 1000, so 3.5.0 gives 35000.
    EXPECT_EQ(LibGetRendererVersionPacked(), 35000);
    EXPECT_TRUE(LibIsRendererVersionAtLeast(3, 0, 61));
    EXPECT_TRUE(LibIsRendererVersionAtLeast(3, 5, 0));
    EXPECT_FALSE(LibIsRendererVersionAtLeast(3, 5, 1));
    // Being brought up is not enough. The renderer counts as ready only after message 1000 has
    // been handled.
    EXPECT_FALSE(LibIsRendererReady());
    ASSERT_EQ(Message(1000), 1);
    EXPECT_TRUE(LibIsRendererReady());
}

TEST_F(PluginLibraryTest, VersionTriplesCompareInOrder)
{
    struct Case {
        Int32 have[3];
        Int32 want[3];
        bool atLeast;
    } cases[] = {
        {{3, 5, 0}, {3, 0, 61}, true},
        {{3, 0, 60}, {3, 0, 61}, false},
        {{3, 0, 61}, {3, 0, 61}, true},
        // Packed, 3.10.0 and 4.0.0 are both 40000.
        {{3, 10, 0}, {4, 0, 0}, false},
        {{4, 0, 0}, {3, 10, 0}, true},
        {{3, 0, 1000}, {3, 1, 0}, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsVersionAtLeast(c.have[0], c.have[1], c.have[2], c.want[0], c.want[1], c.want[2]), c.atLeast)
            << c.have[0] << "." << c.have[1] << "." << c.have[2] << " against " << c.want[0] << "." << c.want[1]
            << "." << c.want[2];
}

// Registration must look through every slot for the callback before it takes a free one. Stopping
// at the first hole would enter ListenerB twice, and one removal would then leave a copy behind.
TEST_F(PluginLibraryTest, ACallbackHeldBehindAHoleIsRefused)
{
    BringUp();
    ASSERT_TRUE(LibRegisterIprListener(&ListenerA, nullptr));
    ASSERT_TRUE(LibRegisterIprListener(&ListenerB, nullptr));
    LibUnregisterIprListener(&ListenerA); // slot 0 free, B behind it
    EXPECT_FALSE(LibRegisterIprListener(&ListenerB, nullptr));
    EXPECT_EQ(IprListenerCount(), 1);
    LibUnregisterIprListener(&ListenerB);
    EXPECT_EQ(IprListenerCount(), 0);
}

TEST_F(PluginLibraryTest, VideoPostAOVsThroughTheLibrary)
{
    BringUp();
    auto renderer = NewElement(1036219);
    ASSERT_NE(renderer, nullptr);
    AOVRecord depth = RecordOfType(AOV_TYPE_DEPTH, "Depth");
    AOVRecord objectId = RecordOfType(AOV_TYPE_OBJECTID, "Object ID");
    HostPointerArray in;
    // A null entry is skipped.
    ASSERT_TRUE(in.Append(&depth) && in.Append(nullptr) && in.Append(&objectId));
    ASSERT_TRUE(LibSetVideoPostAOVs(renderer.get(), in));
    // Three pointers went in, two records were stored.
    ASSERT_EQ(CountAOVs(*renderer->GetDataInstance()), 2);

    HostPointerArray out;
    // Placed in the array beforehand to show that the read clears old pointers without freeing
    // them.
    AOVRecord* stale = LibNewAOV();
    ASSERT_NE(stale, nullptr);
    ASSERT_TRUE(out.Append(stale)); // emptied by the read (the caller still owns it)
    ASSERT_TRUE(LibGetVideoPostAOVs(renderer.get(), out));
    ASSERT_EQ(out.GetCount(), 2);
    std::vector<std::string> names;
    for (Int32 i = 0; i < out.GetCount(); ++i) {
        auto* r = static_cast<AOVRecord*>(out[i]);
        // The records handed out are new objects, not the ones passed in.
        EXPECT_NE(r, &depth);
        names.push_back(HostToStdString(LibGetAOVParameter(r, DescriptionId(AOV_NAME)).GetString()));
        EXPECT_TRUE(LibSetAOVParameter(r, DescriptionId(AOV_NAME), HostVariant(HostString("changed"))));
    }
    EXPECT_EQ(names, (std::vector<std::string>{"Depth", "Object ID"}));
    // The copies are the caller's: changing them leaves the settings alone.
    EXPECT_EQ(HostToStdString(ReadAOVList(*renderer->GetDataInstance())[0].name), "Depth");
    // LibFreeAOV takes the pointer by reference and sets it to null. That reaches only the local
    // r, so the array's own entries must not be used as records afterwards.
    for (Int32 i = 0; i < out.GetCount(); ++i) {
        auto* r = static_cast<AOVRecord*>(out[i]);
        LibFreeAOV(r);
        EXPECT_EQ(r, nullptr);
    }
    // No longer in the array, so the loop above did not free it.
    LibFreeAOV(stale);
    AOVRecord* none = nullptr;
    LibFreeAOV(none); // nothing to free
    EXPECT_FALSE(LibSetAOVParameter(nullptr, DescriptionId(AOV_NAME), HostVariant(Int32(1))));

    // 96 records are taken, 97 refused with the list as it was.
    std::vector<AOVRecord> many(97, RecordOfType(AOV_TYPE_DEPTH, "Depth"));
    HostPointerArray big;
    for (size_t i = 0; i < 96; ++i)
        ASSERT_TRUE(big.Append(&many[i]));
    EXPECT_TRUE(LibSetVideoPostAOVs(renderer.get(), big));
    EXPECT_EQ(CountAOVs(*renderer->GetDataInstance()), 96);
    ASSERT_TRUE(big.Append(&many[96]));
    EXPECT_FALSE(LibSetVideoPostAOVs(renderer.get(), big));
    // The oversized list is refused as a whole: it is neither cut to 96 nor allowed to clear what
    // was stored.
    EXPECT_EQ(CountAOVs(*renderer->GetDataInstance()), 96);

    // Only the render video post answers.
    auto other = NewElement(1040189);
    ASSERT_NE(other, nullptr);
    EXPECT_FALSE(LibSetVideoPostAOVs(other.get(), in));
    EXPECT_FALSE(LibGetVideoPostAOVs(other.get(), out));
}

TEST_F(PluginLibraryTest, GraphMaterialNodeMasterAndItsVisit)
{
    BringUp();
    // A material without a graph: the master is null and the visit reports false without calling
    // the visitor.
    auto standard = NewElement(5703);
    ASSERT_NE(standard, nullptr);
    EXPECT_EQ(LibGetGraphMaterialNodeMaster(standard.get()), nullptr);
    RecordingVisitor visitor;
    EXPECT_FALSE(LibVisitGraphMaterialNodes(visitor, standard.get()));

    auto graph = NewElement(1036224);
    ASSERT_NE(graph, nullptr);
    HostNodeMaster* master = LibGetGraphMaterialNodeMaster(graph.get());
    ASSERT_NE(master, nullptr);
    HostGraphNode* root = master->GetRoot();
    ASSERT_NE(root, nullptr);
    // A new graph material comes with its output node; a group with a shader goes after it.
    HostGraphNode* output = root->GetDown();
    // Checks the starting state that the expected visit order relies on: the output node is the
    // only child of the root.
    ASSERT_TRUE(output && output->GetType() == 1036746 && !output->GetNext());
    HostGraphNode* group = master->CreateNode(root, GVgroup, 0, 0);
    HostGraphNode* shader = master->CreateNode(group, 1036227, 0, 0);
    ASSERT_TRUE(group && shader);
    group->SetName(HostString("Group"));
    // Entry 1001 holds the class name, which is what the visitor receives for a shader node.
    shader->GetOperatorContainer()->SetString(1001, HostString("TextureSampler"));
    EXPECT_EQ(LibGetOutputNode(master), output);

    ASSERT_TRUE(LibVisitGraphMaterialNodes(visitor, graph.get()));
    const std::string rootName = HostToStdString(root->GetName());
    // Parents come before their children and siblings in order. Root and group are reported
    // through Enter alone and not as a node as well.
    EXPECT_EQ(visitor.seen, (std::vector<std::string>{"enter " + rootName, "node 1036746", "enter Group",
                                                      "shader TextureSampler"}));
    RecordingVisitor closed;
    closed.enterChildren = false;
    // Refusing to enter the root leaves one record, yet the visit still counts as done and returns
    // true.
    ASSERT_TRUE(LibVisitGraphMaterialNodes(closed, graph.get()));
    EXPECT_EQ(closed.seen, (std::vector<std::string>{"enter " + rootName}));
}

TEST_F(PluginLibraryTest, InstanceQueryHelpers)
{
    BringUp();
    // Builds a request as the helpers expect it: the container id says that it is a query, and the
    // kind says which answer is wanted.
    auto query = [](Int32 id, Int32 kind) {
        BaseContainer bc(id);
        bc.SetInt32(1000, 1);
        bc.SetInt32(INSTANCEQUERY_KIND, kind);
        return bc;
    };
    BaseContainer list = query(ID_INSTANCE_QUERY, 2);
    EXPECT_EQ(GetInstanceQueryContainer(9, &list), &list);
    EXPECT_EQ(GetInstanceRequestKind(9, &list), 2);
    // The message number counts too. The same container under message 8 is not taken for a query.
    EXPECT_EQ(GetInstanceQueryContainer(8, &list), nullptr);
    // Kind 2 asks for an object list, so the instance answer, which belongs to kind 3, is refused.
    EXPECT_FALSE(AnswerInstanceRequest(9, &list, 1, nullptr, nullptr, nullptr, nullptr, false));
    int objects = 0;
    ASSERT_TRUE(AnswerObjectListRequest(9, &list, 0, 3, &objects, nullptr));
    // The default of -1 tells a stored 0 from an entry that was not written.
    EXPECT_EQ(list.GetInt32(2001, -1), 0);
    EXPECT_EQ(list.GetInt32(2002), 3);
    EXPECT_EQ(list.GetPointer(2003), &objects);
    // The last pointer was null, so its entry is left out instead of being stored as null.
    EXPECT_FALSE(list.Has(2004));
    EXPECT_TRUE(list.GetBool(INSTANCEQUERY_ANSWERED));
    BaseContainer other = query(ID_INSTANCE_QUERY, 2);
    // With 1 in place of 0 as the third argument the request is answered without data: count and
    // pointers are left out even though they were passed.
    ASSERT_TRUE(AnswerObjectListRequest(9, &other, 1, 3, &objects, &objects));
    EXPECT_FALSE(other.Has(2002) || other.Has(2003) || other.Has(2004));

    BaseContainer instances = query(ID_INSTANCE_QUERY, 3);
    // Separate variables, so that swapped pointers would show. The argument order is objects,
    // indices, matrices, values, while entries 2007 to 2010 hold objects, matrices, indices,
    // values.
    int matrices = 0, values = 0, indices = 0;
    ASSERT_TRUE(AnswerInstanceRequest(9, &instances, 5, &objects, &indices, &matrices, &values, true));
    EXPECT_EQ(instances.GetInt64(2005), 5);
    EXPECT_EQ(instances.GetPointer(2007), &objects);
    EXPECT_EQ(instances.GetPointer(2008), &matrices);
    EXPECT_EQ(instances.GetPointer(2009), &indices);
    EXPECT_EQ(instances.GetPointer(2010), &values);
    EXPECT_TRUE(instances.GetBool(2006) && instances.GetBool(INSTANCEQUERY_ANSWERED));

    // Another container id, or a kind from 4 up, is no query the helpers answer.
    BaseContainer foreign = query(1040186, 3);
    EXPECT_EQ(GetInstanceQueryContainer(9, &foreign), nullptr);
    EXPECT_EQ(GetInstanceRequestKind(9, &foreign), 0);
    EXPECT_FALSE(AnswerInstanceRequest(9, &foreign, 1, nullptr, nullptr, nullptr, nullptr, false));
    // A refused request must not be marked as answered, or the sender would look for data that is
    // not there.
    EXPECT_FALSE(foreign.Has(INSTANCEQUERY_ANSWERED));
    BaseContainer high = query(ID_INSTANCE_QUERY, 4);
    EXPECT_EQ(GetInstanceRequestKind(9, &high), 0);
    EXPECT_EQ(GetInstanceRequestKind(9, nullptr), 0);

    auto cube = NewElement(5100);
    ASSERT_NE(cube, nullptr);
    ASSERT_TRUE(SetParticleSourceFlag(cube.get(), true));
    EXPECT_TRUE(ReadParticleSourceFlag(cube->ToObject()));
    ASSERT_TRUE(SetParticleSourceFlag(cube.get(), false));
    // Switching the flag off removes its entry instead of storing false, so an absent entry and a
    // cleared flag read the same.
    EXPECT_FALSE(cube->GetDataInstance()->Has(PARTICLE_SOURCE_FLAG_ID));
    EXPECT_FALSE(ReadParticleSourceFlag(cube->ToObject()));
}

// There are four slots. Null and an already registered callback are refused, as is a fifth
// listener until one of the four leaves.
TEST_F(PluginLibraryTest, ListenerSlots)
{
    BringUp();
    EXPECT_FALSE(LibRegisterIprListener(nullptr, nullptr));
    EXPECT_TRUE(LibRegisterIprListener(&ListenerA, nullptr));
    EXPECT_FALSE(LibRegisterIprListener(&ListenerA, nullptr));
    EXPECT_TRUE(LibRegisterIprListener(&ListenerB, nullptr));
    EXPECT_TRUE(LibRegisterIprListener(&ListenerC, nullptr));
    EXPECT_TRUE(LibRegisterIprListener(&ListenerD, nullptr));
    EXPECT_FALSE(LibRegisterIprListener(&ListenerE, nullptr));
    // ListenerE was refused above, so removing it must change nothing, and the count stays at 4.
    LibUnregisterIprListener(&ListenerE);
    EXPECT_EQ(IprListenerCount(), 4);
    LibUnregisterIprListener(&ListenerB);
    EXPECT_EQ(IprListenerCount(), 3);
    EXPECT_TRUE(LibRegisterIprListener(&ListenerE, nullptr)); // takes the freed slot
    for (auto l : {&ListenerA, &ListenerC, &ListenerD, &ListenerE})
        LibUnregisterIprListener(l);
    EXPECT_EQ(IprListenerCount(), 0);
}

TEST_F(PluginLibraryTest, ViewKindsOutsideTheTableAnswerFalse)
{
    BringUp();
    // Values on either side of the view table, zero and a negative one included, must be turned
    // down before they are used as an index.
    for (Int32 kind : {0, 4, -1}) {
        EXPECT_FALSE(LibStartIpr(kind));
        EXPECT_FALSE(LibStopIpr(kind));
        EXPECT_FALSE(LibSendIprMessageA(kind, 1, nullptr));
        EXPECT_FALSE(LibSendIprMessageB(kind, 1, nullptr));
    }
    BaseContainer viewport;
    viewport.SetBool(1000, true);
    // With entry 1000 set the open call answers 3. Before the library is installed the same
    // wrapper gives 0.
    EXPECT_EQ(LibOpenIprView(&viewport), 3);
}
