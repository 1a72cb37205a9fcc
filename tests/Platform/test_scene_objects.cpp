// What the host gives scene walks: deform caches, modes, layers, render instances, multi-instance
// items, clone data, scene hooks with objects, document executions, and their .kxd keys.
#include <gtest/gtest.h>

#include <kxhost/document.h>
#include <kxhost/kxd.h>
#include <kxhost/runtime.h>
#include <kxhost/scene.h>

#include <string>
#include <vector>

using namespace kxhost;

namespace {

// Builds scenes from inline .kxd text and checks what the host answers about them through objects,
// messages and the libraries that Runtime() hands out. Text goes through Read into a document, and
// the tests then walk its objects or pass them to a library function table. Runtime() is one
// shared instance holding plugins, libraries and the active document, so the fixture resets it
// before and after a test. The execution test registers recording hooks that write into a list at
// file scope, which has to be emptied before they run.
class SceneObjects : public ::testing::Test {
protected:
    void SetUp() override { Runtime().Reset(); }
    void TearDown() override { Runtime().Reset(); }

    // A failed parse is reported with the reader's own error text but does not stop the test. A
    // caller that goes on to dereference the document has to assert on the pointer first.
    static std::unique_ptr<Document> Read(const std::string& text)
    {
        std::string error;
        auto doc = ReadDocumentText(text, "scene.kxd", error);
        EXPECT_NE(doc, nullptr) << error;
        return doc;
    }
    // The size of T goes along with the id, and the result is cast without a check, so T has to be
    // the table type that belongs to that id. Callers test for null before using the table.
    template <class T>
    static const T* Library(Int32 id)
    {
        return static_cast<const T*>(Runtime().LookupLibrary(id, Int32(sizeof(T))));
    }
};

// The uids tie the entries together: "03" is the deform cache of Gen, and "0a" is an object of the
// scene hook, which comes after the list that links to it, so links cannot be resolved while
// reading straight through. The first three numbers of a matrix are its offset. Tests walk the
// objects in the order given here, so moving one breaks them.
const char* kSceneText = R"({"kxd": 1, "document": {
  "layers": [{"name": "Hidden", "view": false}, {"name": "Shown", "solo": true, "color": [0.5, 0.25, 1]}],
  "objects": [
    {"type": 5140, "name": "Gen", "uid": "01", "layer": "Hidden", "modes": {"editor": 1, "render": 0, "enabled": false},
     "cache": {"type": 5100, "name": "Generated", "uid": "02"},
     "deformCache": {"type": 5100, "name": "Deformed", "uid": "03",
                     "deformCache": {"type": 5100, "name": "Deformed again", "uid": "04"}}},
    {"type": 5126, "name": "Inst", "uid": "05", "params": {"1001": {"link": "03"}, "1002": 2},
     "instances": {"matrices": [[1, 0, 0,  1, 0, 0,  0, 1, 0,  0, 0, 1], [2, 0, 0,  1, 0, 0,  0, 1, 0,  0, 0, 1]],
                   "colors": [[1, 0, 0]]}},
    {"type": 431000174, "name": "Multi", "uid": "06", "params": {"2000": {"objectlist": ["07", {"link": "0a", "flags": 6}]}},
     "multiInstance": {"current": 1, "steps": 4, "lists": [0, 2000],
                       "items": [{"type": 5100, "name": "Item0", "uid": "08"}, {"type": 5100, "name": "Item1", "uid": "09"}]},
     "children": [{"type": 5100, "name": "Listed", "uid": "07"}]},
    {"type": 1018639, "name": "Cloner", "uid": "0b",
     "tags": [{"type": 1018625, "name": "Clones", "uid": "0c",
               "clones": {"dirty": 5, "count": 2, "arrays": {"40000000": [[0, 0, 0,  1, 0, 0,  0, 1, 0,  0, 0, 1],
                                                                           [3, 0, 0,  1, 0, 0,  0, 1, 0,  0, 0, 1]],
                                                              "40000005": [0.5, 0.25], "40000004": [7, 8]}}}]}
  ],
  "hooks": [{"id": 1054188, "objects": [{"type": 5100, "name": "Extra", "uid": "0a"}]}]
}})";

} // namespace

// The text written from the first document is compared with the text written from the document
// read back, not with kSceneText, whose layout the writer need not reproduce. The checks below
// then use the second document, so they also show that writing lost none of the values they look
// at.
TEST_F(SceneObjects, KxdSceneKeysRoundTripAndAnswerThroughTheHost)
{
    auto doc = Read(kSceneText);
    ASSERT_NE(doc, nullptr);
    const std::string text = WriteDocumentText(*doc);
    auto back = Read(text);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(WriteDocumentText(*back), text);

    HostObject* gen = back->GetFirstObject();
    ASSERT_NE(gen->GetDeformCache(), nullptr);
    EXPECT_EQ(gen->GetDeformCache()->GetName().ToUtf8(), "Deformed");
    EXPECT_EQ(gen->GetDeformCache()->GetDeformCache()->GetName().ToUtf8(), "Deformed again");
    EXPECT_EQ(gen->GetDeformCache()->GetCacheParent(), gen);
    EXPECT_EQ(gen->GetCache()->GetName().ToUtf8(), "Generated");
    // The editor and render modes count 0 as on and 1 as off. The enabled mode is a plain switch,
    // so its 0 means disabled.
    EXPECT_EQ(gen->GetMode(OBJECT_MODE_EDITOR), MODE_OFF);
    EXPECT_EQ(gen->GetMode(OBJECT_MODE_RENDER), MODE_ON);
    EXPECT_EQ(gen->GetMode(OBJECT_MODE_ENABLED), 0);
    ASSERT_NE(gen->GetLayerData(back.get()), nullptr);
    EXPECT_FALSE(gen->GetLayerData(back.get())->view);
    // Layer data is looked up through a document: without one the answer is null, even though the
    // object has a layer.
    EXPECT_EQ(gen->GetLayerData(nullptr), nullptr);
    EXPECT_TRUE(back->FindLayer("Shown")->data.solo);
    EXPECT_EQ(back->FindLayer("Shown")->data.color, Vector(0.5, 0.25, 1));

    HostObject* inst = gen->GetNext();
    const auto* instances = Library<HostInstanceLibrary>(LIBRARY_INSTANCES);
    ASSERT_NE(instances, nullptr);
    EXPECT_TRUE(instances->IsRenderInstance(inst));
    EXPECT_FALSE(instances->IsRenderInstance(gen));
    // Two matrices but one colour are given. The count follows the matrices, and the missing
    // second colour reads as white.
    ASSERT_EQ(instances->GetInstanceCount(inst), 2);
    EXPECT_EQ(instances->GetInstanceMatrices(inst)[1].off, Vector(2, 0, 0));
    EXPECT_EQ(instances->GetInstanceColors(inst)[1], Vector(1, 1, 1)); // padded to the count
    // Links resolve into deform caches, items and hook objects alike.
    EXPECT_EQ(inst->GetDataInstance()->GetLink(INSTANCEOBJECT_LINK, back.get()), gen->GetDeformCache());

    HostObject* multi = inst->GetNext();
    const auto* items = Library<HostMultiInstanceLibrary>(LIBRARY_MULTI_INSTANCES);
    ASSERT_NE(items, nullptr);
    EXPECT_EQ(items->GetItemCount(multi), 2);
    EXPECT_EQ(items->GetItemObject(multi, 1)->GetName().ToUtf8(), "Item1");
    // Two items have the indices 0 and 1, so index 2 is just past the end and gives null.
    EXPECT_EQ(items->GetItemObject(multi, 2), nullptr);
    EXPECT_EQ(items->GetItemObject(multi, 1)->GetCacheParent(), multi);
    EXPECT_EQ(items->GetCurrentItem(multi), 1);
    EXPECT_EQ(items->GetStepCount(multi), 4);
    DescriptionId listId;
    // The lists are [0, 2000]. An id of 0 means that the item has no list, so item 0 answers
    // false, while item 1 fills listId with parameter 2000, which is then read from the object
    // itself.
    EXPECT_FALSE(items->GetItemListId(multi, 0, listId));
    ASSERT_TRUE(items->GetItemListId(multi, 1, listId));
    HostVariant list;
    ASSERT_TRUE(multi->GetParameter(listId, list, 0));
    auto* objects = static_cast<const ObjectListData*>(list.GetCustomData(CUSTOMDATATYPE_OBJECTLIST));
    ASSERT_NE(objects, nullptr);
    ASSERT_EQ(objects->GetObjectCount(), 2);
    // The first entry is a bare uid and leads to the child of the multi-instance object. The
    // second leads to an object that belongs to the scene hook and is not in the document's object
    // tree.
    EXPECT_EQ(objects->GetObject(0, back.get()), multi->GetDown());
    EXPECT_EQ(objects->GetObject(1, back.get())->GetName().ToUtf8(), "Extra");
    EXPECT_EQ(objects->GetObject(2, back.get()), nullptr);
    EXPECT_EQ(objects->GetFlags(0), ObjectListData::kAllFlags) << "a plain entry has every switch on";
    EXPECT_EQ(objects->GetFlags(1), 6u);

    HostTag* cloneTag = multi->GetNext()->GetFirstTag();
    const HostCloneData* clones = nullptr;
    // The tag returns its data through the pointer whose address is passed, so clones may be used
    // only after the message has answered true.
    ASSERT_TRUE(cloneTag->Message(MSG_GET_CLONE_DATA, &clones));
    const auto* cloneLib = Library<HostCloneLibrary>(LIBRARY_CLONE_DATA);
    ASSERT_NE(cloneLib, nullptr);
    EXPECT_EQ(cloneLib->GetDirty(clones), 5u);
    EXPECT_EQ(cloneLib->GetCount(clones), 2);
    // GetArray returns an untyped pointer, so the cast must match the array id: Matrix, double and
    // Int32 for the three read here. The length is the clone count, 2.
    EXPECT_EQ(static_cast<const Matrix*>(cloneLib->GetArray(clones, CLONEARRAY_MATRIX))[1].off, Vector(3, 0, 0));
    EXPECT_EQ(static_cast<const double*>(cloneLib->GetArray(clones, CLONEARRAY_FLOAT1))[1], 0.25);
    EXPECT_EQ(static_cast<const Int32*>(cloneLib->GetArray(clones, CLONEARRAY_INT1))[0], 7);
    // An array that the scene does not give is null, not a block of zeros, so readers have to test
    // for it.
    EXPECT_EQ(cloneLib->GetArray(clones, CLONEARRAY_VECTOR1), nullptr);
    const HostCloneData* none = nullptr;
    // A clone tag made without clone data refuses the message, so the return value tells whether
    // there is something to read.
    EXPECT_FALSE(gen->GetCache()->MakeTag(TAG_CLONE_DATA)->Message(MSG_GET_CLONE_DATA, &none));

    HostElement* hook = back->FindSceneHook(1054188);
    ASSERT_NE(hook, nullptr);
    HostObject* extra = nullptr;
    // The hook hands out the first object of its list. That object reports the same document as
    // its owner although a walk from GetFirstObject would not meet it.
    EXPECT_TRUE(hook->Message(MSG_SCENEHOOK_OBJECTS, &extra));
    ASSERT_NE(extra, nullptr);
    EXPECT_EQ(extra->GetName().ToUtf8(), "Extra");
    EXPECT_EQ(extra->GetDocument(), back.get());
    EXPECT_EQ(back->FindSceneHook(1054189), nullptr);
}

// A case is the body of a document and a fragment of the error it must cause. Most bodies hold a
// single mistake, so the fragment shows which rule refused them.
TEST_F(SceneObjects, MalformedSceneKeysAreErrors)
{
    struct Case {
        const char* objects; // the document's body
        const char* expected;
    };
    const Case cases[] = {
        {R"("objects": [{"type": 5100, "layer": "Nowhere"}])", "the document has no layer \"Nowhere\""},
        {R"("layers": [{"name": "L"}, {"name": "L"}])", "layer \"L\" is given twice"},
        {R"("layers": [{"view": false}])", "a layer needs a name"},
        {R"("objects": [{"type": 5100, "modes": {"render": 3}}])", "a mode is 0 (on), 1 (off) or 2 (default)"},
        {R"("objects": [{"type": 5100, "modes": {"visible": 1}}])", "unknown key \"visible\""},
        {R"("objects": [{"type": 5100, "instances": {"matrices": []}}])", "only instance objects"},
        {R"("objects": [{"type": 5126, "instances": {"matrices": [], "colors": [[1, 1, 1]]}}])",
         "at most one colour per instance"},
        {R"("objects": [{"type": 5140, "multiInstance": {}}])", "only multi-instance objects"},
        {R"("objects": [{"type": 431000174, "multiInstance": {"lists": [1]}}])", "at most one parameter id per item"},
        {R"("objects": [{"type": 5140, "tags": [{"type": 5616, "clones": {}}]}])", "only clone-data tags"},
        {R"("objects": [{"type": 5140, "tags": [{"type": 1018625, "clones": {"count": 2, "arrays": {"40000005": [1]}}}]}])",
         "expected an array of 2 entries, one per clone"},
        {R"("objects": [{"type": 5140, "tags": [{"type": 1018625, "clones": {"count": 1, "arrays": {"4": [1]}}}]}])",
         "\"4\" is not a clone array id"},
        {R"("objects": [{"type": 5140, "tags": [{"type": 1018625, "clones": {"count": -1}}]}])",
         "a clone count is not negative"},
        {R"("hooks": [{"id": 7}, {"id": 7}])", "scene hook 7 is given twice"},
        {R"("hooks": [{"objects": []}])", "a scene hook needs an \"id\""},
        {R"("materials": [{"type": 5703, "params": {"1": {"objectlist": "01"}}}])", "expected an array of element markers"},
        {R"("materials": [{"type": 5703, "params": {"1": {"objectlist": [{"link": "01", "flags": -1}]}}}])",
         "expected the entry's switches as an unsigned 32-bit integer"},
    };
    // The reader has to return null as well as explain itself, so no half-read document reaches
    // the caller. Searching for a fragment leaves the rest of the message free to change.
    for (const Case& c : cases) {
        std::string text = std::string(R"({"kxd": 1, "document": {)") + c.objects + "}}";
        std::string error;
        EXPECT_EQ(ReadDocumentText(text, "bad.kxd", error), nullptr) << text;
        EXPECT_NE(error.find(c.expected), std::string::npos) << "error: " << error << "\nwanted: " << c.expected;
    }
}

TEST_F(SceneObjects, ObjectPluginInfoOfRegisteredAndHostTypes)
{
    PluginRegistration reg;
    reg.kind = PluginKind::Object;
    reg.id = 1100002;
    reg.name = HostString("generator");
    reg.info = OBJECTINFO_GENERATOR | OBJECTINFO_INPUT;
    ASSERT_TRUE(Runtime().RegisterPlugin(reg));
    // Starts at a value that no lookup below expects, so a call that returns true without writing
    // info is noticed.
    Int32 info = -1;
    ASSERT_TRUE(Runtime().FindRegisteredPlugin(PluginKind::Object, 1100002, info));
    EXPECT_EQ(info, OBJECTINFO_GENERATOR | OBJECTINFO_INPUT);
    // This type is not registered here: the host knows it by itself and reports the same flags as
    // the generator above.
    ASSERT_TRUE(Runtime().FindRegisteredPlugin(PluginKind::Object, 1018639, info));
    EXPECT_EQ(info, OBJECTINFO_GENERATOR | OBJECTINFO_INPUT);
    // A known type may have no flags at all. The return value, not info, tells whether the type
    // exists.
    ASSERT_TRUE(Runtime().FindRegisteredPlugin(PluginKind::Object, Opolygon, info));
    EXPECT_EQ(info, 0);
    // Ids are looked up within their kind: a tag type is not found as an object, and the object
    // plugin registered above is not found as a tag.
    EXPECT_FALSE(Runtime().FindRegisteredPlugin(PluginKind::Object, Ttexture, info));
    EXPECT_FALSE(Runtime().FindRegisteredPlugin(PluginKind::Tag, 1100002, info));
    EXPECT_FALSE(Runtime().FindRegisteredPlugin(PluginKind::Object, 987654321, info));
}

namespace {

// Shared by the hooks because the order of calls across them is what matters, and because the
// runtime creates the hooks through allocators, which leaves the test no pointer to them.
std::vector<std::string> g_calls;

class RecordingHook : public SceneHookData {
public:
    explicit RecordingHook(std::vector<Int32> p) : priorities(std::move(p)) {}
    // Adds its priorities behind whatever the list already holds and leaves them unsorted, so
    // putting them in order is left to the host.
    bool AddToExecution(std::vector<Int32>& out) override
    {
        out.insert(out.end(), priorities.begin(), priorities.end());
        return true;
    }
    // Records priority and flags, as in "1000/4", then tries to start a nested execution, which
    // the document has to refuse.
    Int32 Execute(HostDocument* doc, HostThreadHandle*, Int32 priority, Int32 flags) override
    {
        g_calls.push_back(std::to_string(priority) + "/" + std::to_string(flags));
        // An execution never starts inside another one.
        EXPECT_FALSE(doc->ExecutePasses(nullptr, 0));
        return EXECUTION_RESULT_OK;
    }
    // The "/active" ending appears only for a view that is not null and is the document's active
    // one.
    bool SyncIprSessions(HostDocument* doc, HostThreadHandle*, HostView* view, Int32 flags) override
    {
        g_calls.push_back("sync/" + std::to_string(flags) + (view && view == doc->GetActiveView() ? "/active" : ""));
        return true;
    }
    std::vector<Int32> priorities;
};

} // namespace

// The first hook gives its priorities out of order, and both hooks ask for 5000. The host has to
// merge them by rising priority across hooks, up to the largest Int32.
TEST_F(SceneObjects, ExecutionRunsEveryHookAtItsPrioritiesInOrder)
{
    g_calls.clear();
    PluginRegistration a;
    a.kind = PluginKind::SceneHook;
    a.id = 1100010;
    a.name = HostString("a");
    a.allocator = [] { return static_cast<PluginData*>(new RecordingHook({5000, 1000, 0x7fffffff})); };
    // Copies the kind and the name as well, so the id and the allocator have to be replaced for
    // this to be a second plugin.
    PluginRegistration b = a;
    b.id = 1100011;
    b.allocator = [] { return static_cast<PluginData*>(new RecordingHook({3000, 5000})); };
    ASSERT_TRUE(Runtime().RegisterPlugin(a));
    ASSERT_TRUE(Runtime().RegisterPlugin(b));

    Document& doc = Runtime().ActiveDocument();
    // The sync calls expected below carry the active view, so the document needs a view before it
    // executes.
    doc.AddView("Perspective");
    ASSERT_TRUE(doc.ExecutePasses(nullptr, 4));
    // The host draws its active view after an execution of its own.
    EXPECT_EQ(g_calls, (std::vector<std::string>{"1000/4", "3000/4", "5000/4", "5000/4", "2147483647/4",
                                                 "sync/4/active", "sync/4/active"}));
    using Step = Document::ExecutionStep;
    // The recorded strings do not name the hook, so the two "5000/4" entries look alike. The trace
    // settles it: at equal priority 1100010 runs before 1100011.
    EXPECT_EQ(doc.ExecutionTrace(), (std::vector<Step>{{1100010, 1000}, {1100011, 3000}, {1100010, 5000},
                                                       {1100011, 5000}, {1100010, 0x7fffffff}}));
    // Still 1, although the hooks tried to start an execution from inside five times: refused
    // attempts are not counted.
    EXPECT_EQ(doc.ExecutionCount(), 1);
    ASSERT_TRUE(doc.ExecutePasses(nullptr, 0));
    EXPECT_EQ(doc.ExecutionCount(), 2);
}
