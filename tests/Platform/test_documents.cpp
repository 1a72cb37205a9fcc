// The host's documents and their .kxd files.
#include <gtest/gtest.h>

#include <kx/color.h>
#include <kx/colorprofile.h>
#include <kx/description.h>
#include <kx/documents.h>
#include <kx/draw.h>
#include <kx/renderpath.h>
#include <kx/scene.h>
#include <kxhost/document.h>
#include <kxhost/kxd.h>
#include <kxhost/runtime.h>
#include <kxhost/scenefiles.h>

#include <json/json.h>

#include "KxdTreeCompare.h"

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

using namespace kxhost;

namespace {

// The tests share one host runtime, which holds registered plug-ins and the active document. It is
// reset on both sides of a test, so a registration made here can't change the answers of the next
// test, nor can state left by other fixtures reach this one.
class Documents : public ::testing::Test {
protected:
    void SetUp() override { Runtime().Reset(); }
    void TearDown() override { Runtime().Reset(); }

    static std::string Fixture(const std::string& name) { return std::string(LW_TEST_FIXTURES_DIR) + "/" + name; }
    // The example scenes lie beside the tests, so the path climbs two folders up from the
    // fixtures. An empty name gives the folder itself, which the test over the example documents
    // uses to list it.
    static std::string ExampleScene(const std::string& name)
    {
        return std::string(LW_TEST_FIXTURES_DIR) + "/../../examples/scenes/" + name;
    }
};

// A document with one of everything the format holds.
std::unique_ptr<Document> BuildRichDocument()
{
    // KxdRoundTripKeepsEverything reads back many of these values by hand, so a changed id, name
    // or order here has to be changed there too. The file and clone tests compare the written text
    // and follow by themselves.
    auto doc = std::make_unique<Document>();
    doc->SetFps(25);
    // The time is a fraction, 12 over 25. The round-trip and clone tests expect this same pair
    // back, so a time stored as a plain decimal number would not be enough.
    doc->SetTime(HostTime{12, 25});
    BaseContainer* dd = doc->GetDataInstance();
    dd->SetInt32(DOCUMENT_COLORPROFILE, 1);
    // Custom data rather than a plain value: the reader has to rebuild an object of the right kind
    // from the text, which the round trip checks by reading the scale 2.54 from it.
    dd->Set(DOCUMENT_UNITSCALE, HostVariant(std::make_shared<const UnitScaleData>(2.54, UNIT_INCH)));

    // The two escaped bytes are one accented letter in UTF-8, so names outside ASCII go through
    // the writer and the reader as well.
    Material* wood = doc->AddMaterial(Mmaterial, "Wood \xC3\xA9");
    // AddShader returns the new shader, so the second call hangs "Tint" below "Texture" and not
    // beside it. That gives the format a shader inside a shader.
    wood->AddShader(Xbitmap, "Texture")->AddShader(Xcolor, "Tint");
    BaseContainer* wd = wood->GetDataInstance();
    // From here on the ids hold values of differing kinds. A writer that merged two kinds, such as
    // a bool with an integer, would change the type read back even where the number looks the
    // same.
    wd->SetBool(1, true);
    wd->SetInt32(2, -7);
    // 2 to the power of 40 doesn't fit 32 bits, so a reader that narrows integers loses it. The
    // cast must come before the shift, since shifting a 32-bit int by 40 is undefined.
    wd->SetInt64(3, Int64(1) << 40);
    // A whole number kept as a float: written as a bare 2 it could come back as an integer, so the
    // round trip checks its type and not just its value.
    wd->SetFloat(4, 2.0);
    // 0.1 has no exact binary form. It comes back equal only if enough digits are written.
    wd->SetFloat(5, 0.1);
    // JSON has no number for NaN, so the format needs a form of its own for it. NaN is unequal to
    // itself, which is why the round trip tests it with isnan instead of a comparison.
    wd->SetFloat(6, std::nan(""));
    // A fraction, a negative whole number and a value with a small exponent in one vector, so the
    // components exercise different number forms in the text.
    wd->Set(7, HostVariant(Vector(1.5, -2, 3e-9)));
    // Backslashes have to be escaped in JSON, and the value must come back as a path and not as a
    // string.
    wd->Set(8, HostVariant(HostPath("D:\\tex\\a.png")));
    wd->Set(9, HostVariant(HostTime{1001, 24}));
    // The container has an id of its own, 77, which must survive next to its values. With the
    // container inside it, the nesting below the material's data is two deep.
    BaseContainer inner(77);
    inner.SetString(1, HostString("nested"));
    BaseContainer deeper;
    deeper.SetFloat(2, 0.5);
    inner.SetContainer(2, deeper);
    wd->SetContainer(10, inner);
    // Quotes and a line break would end or break a JSON string if they were written unescaped.
    wd->SetString(11, HostString("text with \"quotes\"\n"));

    Object* null = doc->AddObject(Onull, "Group");
    Object* cube = doc->AddObject(Opolygon, "Cube", null);
    Matrix ml;
    ml.off = Vector(10, 20, 30);
    cube->SetMl(ml);
    cube->SetBits(BIT_DISABLED);
    // The cast holds because AddObject makes a PolygonObject for the type Opolygon; the plain
    // Object interface has no access to points and polygons.
    auto* poly = static_cast<PolygonObject*>(cube);
    // Resizing comes first, since it gives the arrays the four points and two polygons that the
    // lines below write by index. Point 0 is left as the resize made it.
    poly->ResizeObject(4, 2);
    poly->GetPointW()[1] = Vector(1, 0, 0);
    poly->GetPointW()[2] = Vector(1, 1, 0);
    poly->GetPointW()[3] = Vector(0, 1, 0);
    poly->GetPolygonW()[0] = CPolygon{0, 1, 2, 3};
    // The last index is repeated, so this polygon covers the three points 0, 2 and 3. The round
    // trip expects the repeated index back as it stands.
    poly->GetPolygonW()[1] = CPolygon{0, 2, 3, 3};
    Tag* tag = cube->AddTag(Ttexture, "Material");
    // A link from a tag to a material in another list of the document. After reading, it has to
    // resolve to the material of the new document, not to this one.
    tag->GetDataInstance()->SetLink(1010, wood);
    cube->AddTag(Tpolygonselection, "Top");
    // The cache is built outside the document and handed over whole. It has a child, so the format
    // must store a tree below the cache and not just its root.
    auto cache = std::make_unique<Object>(Onull);
    cache->SetName(HostString("Generated"));
    cache->AddChild(Opolygon, "Piece");
    null->SetCache(std::move(cache));
    doc->AddObject(Ocamera, "Camera");

    RenderSettings* first = doc->RenderSettingsElement();
    // The 12 given here is found again after the round trip as parameter 1000 of the multipass
    // entry.
    first->AddMultipass(12)->SetName(HostString("Post Effects"));
    RenderSettings* child = doc->AddRenderSettings("Final", first);
    child->GetDataInstance()->SetInt32(5300, 1036219);
    // The child is made active rather than the first entry, because the first is what a document
    // falls back on. A lost active flag would then show after reading.
    doc->SetActiveRenderSettings(child);
    Take* main = doc->Takes()->Main();
    Take* closeUp = doc->Takes()->AddTake("Close-up", main);
    doc->Takes()->AddTake("Detail", closeUp);
    // For the same reason the current take is not the main one, and it sits between a parent and a
    // child take.
    doc->Takes()->SetCurrentTake(closeUp);
    return doc;
}

} // namespace

TEST_F(Documents, TypeTestsFollowTheHostTypeTreeAndPluginKinds)
{
    Document doc;
    Object* cube = doc.AddObject(Opolygon, "Cube");
    EXPECT_TRUE(cube->IsInstanceOf(Opolygon));
    EXPECT_TRUE(cube->IsInstanceOf(Obase));
    EXPECT_FALSE(cube->IsInstanceOf(Olight));
    // AddObject refuses a type that is not an object type and returns null instead of making an
    // element of another kind.
    EXPECT_EQ(doc.AddObject(Mmaterial, "not an object"), nullptr);

    // A plug-in type is an object only once it is registered as one (an answer given before the
    // registration is not kept).
    EXPECT_FALSE(IsTypeOf(1036751, Obase));
    // The allocation is refused as well while the type is unknown, so a null result has to be
    // expected for types whose plug-in is not loaded.
    EXPECT_EQ(Runtime().AllocElement(1036751), nullptr);
    PluginRegistration reg;
    reg.kind = PluginKind::Object;
    reg.id = 1036751;
    reg.name = HostString("Olwlight");
    ASSERT_TRUE(Runtime().RegisterPlugin(reg));
    EXPECT_TRUE(IsTypeOf(1036751, Obase));
    // The new element belongs to no list yet. It gets its owner with the InsertObject call below,
    // which is also what makes GetDocument answer.
    HostElement* light = Runtime().AllocElement(1036751);
    ASSERT_NE(light, nullptr);
    EXPECT_TRUE(light->IsInstanceOf(Obase));
    ASSERT_NE(light->ToObject(), nullptr);
    EXPECT_EQ(light->ToMaterial(), nullptr);
    // The arguments are the object, its parent and the sibling it goes behind. With no sibling
    // given it becomes the first child, hence the GetDown check that follows.
    EXPECT_TRUE(doc.InsertObject(light->ToObject(), cube, nullptr));
    EXPECT_EQ(cube->GetDown(), light->ToObject());
    EXPECT_EQ(light->GetDocument(), &doc);
    // Already in a list: a second insert is refused.
    EXPECT_FALSE(doc.InsertObject(light->ToObject(), nullptr, nullptr));
}

TEST_F(Documents, HierarchyLinksMatricesAndCaches)
{
    Document doc;
    Object* a = doc.AddObject(Onull, "A");
    Object* b = doc.AddObject(Onull, "B");
    // AddObject appends behind the existing children of the parent, so A1 is what A's GetDown
    // returns and A2 is its next sibling.
    Object* a1 = doc.AddObject(Onull, "A1", a);
    Object* a2 = doc.AddObject(Onull, "A2", a);
    EXPECT_EQ(doc.GetFirstObject(), a);
    EXPECT_EQ(a->GetNext(), b);
    EXPECT_EQ(b->GetPred(), a);
    EXPECT_EQ(a->GetDown(), a1);
    EXPECT_EQ(a2->GetUp(), a);
    EXPECT_EQ(a1->GetNext(), a2);
    EXPECT_EQ(b->GetUp(), nullptr);

    Matrix ma;
    ma.off = Vector(100, 0, 0);
    ma.v1 = Vector(0, 1, 0); // turned a quarter about z
    ma.v2 = Vector(-1, 0, 0);
    a->SetMl(ma);
    Matrix m1;
    m1.off = Vector(10, 0, 0);
    a1->SetMl(m1);
    // The global position is the parent's offset plus the child's offset along the parent's axes:
    // (100, 0, 0) plus 10 times v1, which is (0, 1, 0), gives (100, 10, 0). Adding the offsets
    // without the turn would give (110, 0, 0).
    EXPECT_EQ(a1->GetMg().off, Vector(100, 10, 0));
    // The sum leaves open which of the two objects counts the change; it just has to show up in
    // one of them.
    EXPECT_GT(a1->GetDirty(DIRTYFLAGS_MATRIX) + a->GetDirty(DIRTYFLAGS_MATRIX), 0u);

    auto cache = std::make_unique<Object>(Onull);
    Object* piece = cache->AddChild(Opolygon, "Piece");
    // The raw pointer is taken before the move, because the unique_ptr is empty once SetCache has
    // the cache.
    Object* root = cache.get();
    b->SetCache(std::move(cache));
    // The cache parent is the object that carries the cache, at whatever depth the question is
    // asked: the root and the piece below it both answer b. An object of the normal tree, such as
    // a1 further down, has none.
    EXPECT_EQ(piece->GetCacheParent(), b);
    EXPECT_EQ(root->GetCacheParent(), b);
    EXPECT_EQ(b->GetCache(), root);
    EXPECT_EQ(piece->GetDocument(), &doc);
    EXPECT_EQ(a1->GetCacheParent(), nullptr);

    // The count is read just before the destruction, as the insertions above may have moved it
    // already. What matters is that it grows.
    UInt32 before = a->GetDirty(DIRTYFLAGS_CHILDREN);
    a2->Destroy();
    EXPECT_EQ(a1->GetNext(), nullptr);
    EXPECT_GT(a->GetDirty(DIRTYFLAGS_CHILDREN), before);
}

TEST_F(Documents, LinksResolveWhileTheirTargetIsInTheDocument)
{
    Document doc;
    Material* m = doc.AddMaterial(Mmaterial, "M");
    Object* o = doc.AddObject(Opolygon, "O");
    Tag* t = o->AddTag(Ttexture);
    t->GetDataInstance()->SetLink(1010, m);
    // A link holds the marker of its target and not its address, so resolving needs a document to
    // search.
    EXPECT_EQ(t->GetDataInstance()->GetLink(1010, &doc), m);

    // Taken out, the link no longer resolves; put back, it does again.
    m->Remove();
    EXPECT_EQ(t->GetDataInstance()->GetLink(1010, &doc), nullptr);
    // Remove detaches the material without deleting it, so the pointer is still good and the same
    // element can be inserted again with its marker unchanged.
    ASSERT_TRUE(doc.InsertMaterial(m, nullptr));
    EXPECT_EQ(t->GetDataInstance()->GetLink(1010, &doc), m);
    // Destroy ends the element for good. The link value stays in the tag's container and resolves
    // to nothing instead of to a stale address.
    m->Destroy();
    EXPECT_EQ(t->GetDataInstance()->GetLink(1010, &doc), nullptr);

    // Markers read from files can have any length; a shorter marker padded with zeros is another one.
    const std::vector<std::vector<unsigned char>> markers = {
        {1, 2, 3}, {1, 2, 3, 0}, std::vector<unsigned char>(16, 7), std::vector<unsigned char>(20, 7)};
    std::vector<Object*> objects;
    for (const auto& bytes : markers) {
        objects.push_back(doc.AddObject(Onull, "M" + std::to_string(bytes.size())));
        // The object is already in the document when it gets its marker, so the lookup has to
        // follow the change.
        objects.back()->SetMarker(HostMarker(bytes));
    }
    for (size_t i = 0; i < markers.size(); ++i)
        EXPECT_EQ(doc.ResolveLink(HostLink(HostMarker(markers[i]))), objects[i]) << markers[i].size() << " bytes";
    // Five bytes, where the stored markers have three and four. A comparison that drops or pads
    // trailing zeros would find one of them by mistake.
    EXPECT_EQ(doc.ResolveLink(HostLink(HostMarker({1, 2, 3, 0, 0}))), nullptr);
    // Seventeen sevens lie between the stored markers of 16 and 20. A lookup that compares the
    // first 16 bytes and no length would match here.
    EXPECT_EQ(doc.ResolveLink(HostLink(HostMarker(std::vector<unsigned char>(17, 7)))), nullptr);
}

TEST_F(Documents, ListsKeepBothEndsAndTheirCountThroughInsertsAndRemovals)
{
    Document doc;
    // Reads the list from both ends. The names met on the way back are put in front, so both walks
    // give the same text if Next and Pred agree; the stored count is checked against the number of
    // steps. The forward text is returned for the caller to compare.
    auto names = [](const ElementList& list) {
        std::string forward, backward;
        size_t n = 0;
        for (Element* e = list.first; e; e = e->Next(), ++n)
            forward += e->GetName().ToUtf8();
        for (Element* e = list.Last(); e; e = e->Pred())
            backward.insert(0, e->GetName().ToUtf8());
        EXPECT_EQ(forward, backward) << "the links both ways disagree";
        EXPECT_EQ(n, list.count);
        return forward;
    };
    ElementList& top = doc.Objects();
    Object* a = doc.AddObject(Onull, "a");
    Object* b = doc.AddObject(Onull, "b");
    EXPECT_EQ(names(top), "ab");
    auto c = std::make_unique<Object>(Onull);
    c->SetName(HostString("c"));
    ASSERT_TRUE(doc.InsertObject(c.get(), nullptr, b)); // behind the last: the new last
    // The pointer is released after the insert has been accepted. Until then the unique_ptr owns
    // the object, so a refused insert would not leak it.
    Object* cp = c.release();
    EXPECT_EQ(names(top), "abc");
    doc.AddObject(Onull, "d");
    EXPECT_EQ(names(top), "abcd");
    // Taking the last element away twice in a row moves the list's end back from d to c and then
    // to b. The append of "e" that follows would land wrongly if the end still pointed at a
    // removed element.
    top.Last()->Destroy();
    cp->Destroy();
    EXPECT_EQ(names(top), "ab");
    doc.AddObject(Onull, "e");
    EXPECT_EQ(names(top), "abe");
    auto f = std::make_unique<Object>(Onull);
    f->SetName(HostString("f"));
    ASSERT_TRUE(doc.InsertObject(f.release(), nullptr, nullptr)); // at the head
    // At this point the list reads "fabe". Taking a from the middle has to join f and b in both
    // directions.
    a->Remove();
    EXPECT_EQ(names(top), "fbe");
    ASSERT_TRUE(doc.InsertObject(a, b, nullptr)); // a list of its own below b
    EXPECT_EQ(names(b->Children()), "a");
    // Each pass destroys the head, so the loop ends when the list keeps its first pointer right.
    // Destroying b takes the child a with it.
    while (top.first)
        top.first->Destroy();
    EXPECT_EQ(names(top), "");
    EXPECT_EQ(top.Last(), nullptr);
    // Appending to a list that was emptied has to set both ends anew, as for a list that never
    // held anything.
    doc.AddObject(Onull, "g");
    EXPECT_EQ(names(top), "g");
}

TEST_F(Documents, LinksFollowWholeSubtreesAndMarkerChanges)
{
    Document doc;
    // Makes a link from the element's own marker and asks the document for it. The result is
    // compared by address, so another element with an equal marker would not count.
    auto resolves = [&](const HostElement* e) { return doc.ResolveLink(HostLink(e->GetMarker())) == e; };
    // The document is an element with a marker too, and finds itself.
    EXPECT_TRUE(resolves(&doc));

    // Built outside the document: children, tags, shaders, caches and items join with their owner.
    auto group = std::make_unique<Object>(Onull);
    Object* child = group->AddChild(Opolygon, "Child");
    Tag* tag = child->AddTag(Ttexture);
    Element* shader = tag->AddShader(Xbitmap);
    auto cache = std::make_unique<Object>(Onull);
    Object* piece = cache->AddChild(Opolygon, "Piece");
    child->SetCache(std::move(cache));
    auto multi = std::make_unique<Object>(431000174);
    Object* item = static_cast<Object*>(MakeElement(Opolygon).release());
    // Items are a list apart from the children, so the document has to walk it separately when the
    // subtree joins or leaves.
    multi->Items().Append(item);
    child->Children().Append(multi.release());
    // One element from each place where something can hang in the tree. They are plain pointers:
    // the owners above them keep them alive.
    const std::vector<const Element*> owned = {group.get(), child, tag, shader, piece, item};
    for (const Element* e : owned)
        EXPECT_FALSE(resolves(e));
    // The pointer is kept before release, because the test moves the group twice more and the
    // unique_ptr no longer knows it.
    Object* g = group.get();
    ASSERT_TRUE(doc.InsertObject(group.release(), nullptr, nullptr));
    for (const Element* e : owned)
        EXPECT_TRUE(resolves(e)) << e->GetName().ToUtf8();

    // Moved below another object it still resolves; taken out, nothing of it does.
    Object* other = doc.AddObject(Onull, "Other");
    // Removing the root of the subtree is enough for its children, tags, shaders, caches and items
    // to stop resolving. The elements still exist, so asking them for their markers stays valid.
    g->Remove();
    for (const Element* e : owned)
        EXPECT_FALSE(resolves(e));
    ASSERT_TRUE(doc.InsertObject(g, other, nullptr));
    for (const Element* e : owned)
        EXPECT_TRUE(resolves(e));

    // A new marker answers at once and the old one no longer does; so for one given outside.
    const HostMarker old = piece->GetMarker();
    piece->SetMarker(HostMarker({9, 9, 9}));
    EXPECT_EQ(doc.ResolveLink(HostLink(old)), nullptr);
    EXPECT_EQ(doc.ResolveLink(HostLink(HostMarker({9, 9, 9}))), piece);
    auto stray = std::make_unique<Object>(Onull);
    stray->SetMarker(HostMarker({8}));
    EXPECT_EQ(doc.ResolveLink(HostLink(HostMarker({8}))), nullptr);
    Object* strayp = stray.get();
    ASSERT_TRUE(doc.InsertObject(stray.release(), nullptr, nullptr));
    EXPECT_EQ(doc.ResolveLink(HostLink(HostMarker({8}))), strayp);

    // Two elements with one marker: the first answers until it leaves, then the other.
    Object* twin = doc.AddObject(Onull, "Twin");
    twin->SetMarker(HostMarker({8}));
    // The twin has the same marker but came later, so the first one keeps answering. The document
    // must remember both, or nothing would be found once the first is destroyed.
    EXPECT_EQ(doc.ResolveLink(HostLink(HostMarker({8}))), strayp);
    strayp->Destroy();
    EXPECT_EQ(doc.ResolveLink(HostLink(HostMarker({8}))), twin);
    twin->SetMarker(HostMarker({7}));
    EXPECT_EQ(doc.ResolveLink(HostLink(HostMarker({8}))), nullptr);

    // Takes, render settings, scene-hook objects; replaced takes leave.
    Take* take = doc.Takes()->AddTake("Close-up");
    RenderSettings* rs = doc.AddRenderSettings("Final");
    // MakeElement returns an owning pointer; release hands the object over to the list of the
    // scene hook, which is a further root next to the document's own objects.
    Object* hooked = static_cast<Object*>(MakeElement(Onull).release());
    doc.AddSceneHook(1054188).Objects().Append(hooked);
    EXPECT_TRUE(resolves(take));
    EXPECT_TRUE(resolves(rs->AddVideoPost(1017325)));
    EXPECT_TRUE(resolves(hooked));
    EXPECT_TRUE(resolves(doc.FindSceneHook(1054188)));
    // The marker is copied because the take goes away with the take data that the next line
    // replaces.
    const HostMarker takeMarker = take->GetMarker();
    doc.SetTakeData(std::make_unique<TakeData>(&doc));
    EXPECT_EQ(doc.ResolveLink(HostLink(takeMarker)), nullptr);
    // The new take data brings a main take of its own, which has to be findable at once although
    // nobody inserted it by hand.
    EXPECT_TRUE(resolves(doc.Takes()->Main()));
}

// The index's slots are reused as elements leave: what stays must still be found past the
// gaps, and markers that differ only in their length are different markers.
TEST_F(Documents, LinksResolveThroughManyRemovals)
{
    Document doc;
    std::vector<Object*> objects;
    for (int i = 0; i < 5000; ++i) {
        Object* o = doc.AddObject(Onull, "O" + std::to_string(i));
        // Unique markers of 2 to 16 bytes.
        std::vector<unsigned char> bytes(size_t(2 + i % 15), 0);
        bytes[0] = static_cast<unsigned char>(i & 0xFF);
        bytes[1] = static_cast<unsigned char>(i >> 8);
        // The last byte is changed so that it is not zero. For i = 300 the length is 2 and the
        // bytes are 0x2C and 0x01, and the second becomes 0x5B. Flipping the same bits keeps
        // different numbers different, so the markers stay unique.
        bytes.back() ^= 0x5A;
        o->SetMarker(HostMarker(bytes));
        objects.push_back(o);
    }
    Object* shorter = doc.AddObject(Onull, "Shorter");
    shorter->SetMarker(HostMarker({0xAB}));
    Object* longer = doc.AddObject(Onull, "Longer");
    // This differs from the marker above by one trailing zero. None of the 5000 markers equals it:
    // a two-byte one ends in a high byte of at most 19 with bits flipped, which is not 0.
    longer->SetMarker(HostMarker({0xAB, 0}));
    EXPECT_EQ(doc.ResolveLink(HostLink(HostMarker({0xAB}))), shorter);
    EXPECT_EQ(doc.ResolveLink(HostLink(HostMarker({0xAB, 0}))), longer);

    // Runs parallel to the objects: true means the object at this index is out of the document and
    // belongs to the test.
    std::vector<bool> gone(objects.size(), false);
    // Looks up the whole set, the departed ones included, whose answer must be null. Their markers
    // can still be read because Remove leaves them alive. The assertion ends the walk at the first
    // wrong object, so one fault does not print thousands of lines.
    auto expectResolved = [&] {
        for (size_t i = 0; i < objects.size(); ++i) {
            const HostElement* want = gone[i] ? nullptr : objects[i];
            ASSERT_EQ(doc.ResolveLink(HostLink(objects[i]->GetMarker())), want) << "object " << i;
        }
    };
    expectResolved();

    // Two of every three leave, out of order; then half of them come back under new markers.
    for (size_t step : {size_t(1), size_t(2)})
        for (size_t i = step; i < objects.size(); i += 3) {
            // The first pass takes 1, 4, 7 and so on, the second 2, 5, 8. The multiples of three
            // stay, so 1667 objects remain between 3333 gaps.
            objects[i]->Remove();
            gone[i] = true;
        }
    // The one-byte marker leaves while its two-byte neighbour stays: removing the one must not
    // take the other along.
    shorter->Destroy();
    EXPECT_EQ(doc.ResolveLink(HostLink(HostMarker({0xAB}))), nullptr);
    EXPECT_EQ(doc.ResolveLink(HostLink(HostMarker({0xAB, 0}))), longer);
    expectResolved();
    // Steps of six from 1 pick every second object of the first pass: 1, 7, 13 and so on, 834 in
    // all.
    for (size_t i = 1; i < objects.size(); i += 6) {
        // The marker is changed while the object is outside, so the index learns it with the
        // insert. The new markers clash with none in use: the old ones of three bytes end in 0x5A,
        // while the last byte here is at most 19.
        objects[i]->SetMarker(HostMarker({0xEE, static_cast<unsigned char>(i), static_cast<unsigned char>(i >> 8)}));
        ASSERT_TRUE(doc.InsertObject(objects[i], nullptr, nullptr));
        gone[i] = false;
    }
    expectResolved();
    // Objects that were taken out and not put back are no longer owned by the document, so the
    // test has to delete them. The others go with the document.
    for (size_t i = 0; i < objects.size(); ++i)
        if (gone[i])
            delete objects[i];
}

TEST_F(Documents, ParametersByIdAndDescriptions)
{
    Document doc;
    Object* o = doc.AddObject(Onull, "O");
    ASSERT_TRUE(o->SetParameter(DescriptionId(1000), HostVariant(Vector(1, 2, 3)), 0));
    // The second level of the id addresses one component, so this write changes y and leaves x and
    // z. The vector becomes (1, 9, 3).
    ASSERT_TRUE(o->SetParameter(DescriptionId(DescLevel{1000}, DescLevel{VECTOR_Y}), HostVariant(9.0), 0));
    HostVariant v;
    ASSERT_TRUE(o->GetParameter(DescriptionId(DescLevel{1000}, DescLevel{VECTOR_Y}), v, 0));
    EXPECT_EQ(v.GetFloat(), 9.0);
    // v still holds 9.0 from the read before. A failed read has to empty it, or a caller that
    // ignores the result would take the old number for the new one.
    EXPECT_FALSE(o->GetParameter(DescriptionId(4711), v, 0));
    EXPECT_TRUE(v.IsNone());
    EXPECT_GT(o->GetDirty(DIRTYFLAGS_DATA), 0u);

    // One variant read into again and again, as translators do: a read that finds nothing leaves
    // it empty whatever it held, a read that finds a value leaves exactly that value.
    Object* r = doc.AddObject(Onull, "R");
    ASSERT_TRUE(r->SetParameter(DescriptionId(1000), HostVariant(Vector(1, 9, 3)), 0));
    ASSERT_TRUE(r->SetParameter(DescriptionId(1001), HostVariant(HostString("text")), 0));
    ASSERT_TRUE(r->SetParameter(DescriptionId(1002), HostVariant(Int32(7)), 0));
    // Three levels: a component of a vector is a number and has nothing below it, so this id must
    // find nothing.
    DescriptionId tooDeep(DescLevel{1000}, DescLevel{VECTOR_X});
    tooDeep.PushId(DescLevel{1});
    // The reads below run in order on one variant. Failing reads stand between reads that succeed
    // with text, integers, floats and vectors, so a remainder of the previous value would show as
    // a mismatch.
    struct Read {
        DescriptionId id;
        bool found;
        HostVariant expected;
    } reads[] = {
        {DescriptionId(1001), true, HostVariant(HostString("text"))},
        {DescriptionId(), false, HostVariant()},
        {DescriptionId(1001), true, HostVariant(HostString("text"))},
        {DescriptionId(4711), false, HostVariant()},
        {DescriptionId(1002), true, HostVariant(Int32(7))},
        {DescriptionId(DescLevel{1000}, DescLevel{VECTOR_Z}), true, HostVariant(3.0)},
        {DescriptionId(DescLevel{1000}, DescLevel{4711}), false, HostVariant()},
        {DescriptionId(1001), true, HostVariant(HostString("text"))},
        {DescriptionId(DescLevel{1001}, DescLevel{VECTOR_X}), false, HostVariant()},
        {DescriptionId(1000), true, HostVariant(Vector(1, 9, 3))},
        {tooDeep, false, HostVariant()},
        {DescriptionId(DescLevel{DESCID_USERDATA}, DescLevel{1}), false, HostVariant()},
    };
    HostVariant reused;
    for (size_t i = 0; i < std::size(reads); ++i) {
        EXPECT_EQ(r->GetParameter(reads[i].id, reused, 0), reads[i].found) << "read " << i;
        EXPECT_TRUE(reused == reads[i].expected) << "read " << i;
    }

    // A registered layout comes first; values it does not name follow in the root group.
    ParameterDescription layout;
    BaseContainer group;
    group.SetString(DESC_NAME, HostString("Basic"));
    layout.AddParameter(DescriptionId(2000), group);
    // The second level of nothing is needed here: the id carries its data type, and the last
    // argument puts the vector into the group 2000.
    layout.AddParameter(DescriptionId(DescLevel{1000, DTYPE_VECTOR, 0}), BaseContainer(), DescriptionId(2000));
    SetTypeDescription(Onull, layout);
    // Value 1001 is not named in the layout, so it has to be added to the description from the
    // object's own data.
    o->GetDataInstance()->SetInt32(1001, 5);
    ParameterDescription d;
    ASSERT_TRUE(o->GetDescription(d));
    // The group 2000, the vector 1000 and the value 1001. The vector is both in the layout and
    // stored on the object, but is listed once.
    ASSERT_EQ(d.GetCount(), 3);
    DescriptionId g;
    ASSERT_TRUE(d.GetParameterGroup(DescriptionId(1000), g));
    EXPECT_EQ(g[0].id, 2000);
    ASSERT_TRUE(d.GetParameterGroup(DescriptionId(1001), g));
    EXPECT_EQ(g[0].id, DESCID_ROOT);
    // The layout gives no type for 1001, so it is taken from the stored value, an Int32.
    EXPECT_EQ(d.GetEntry(2).id[0].dtype, DTYPE_LONG);
}

TEST_F(Documents, UndoStepsAreRecordedInsideGroupsOnly)
{
    Document doc;
    Object* o = doc.AddObject(Onull, "O");
    // Without an open group there is no place to record a step, so both calls are refused and
    // nothing is stored.
    EXPECT_FALSE(doc.AddUndo(UNDOTYPE_CHANGE, o));
    EXPECT_FALSE(doc.EndUndo());
    ASSERT_TRUE(doc.StartUndo());
    ASSERT_TRUE(doc.StartUndo()); // nested: still one group
    EXPECT_TRUE(doc.AddUndo(UNDOTYPE_CHANGE_SMALL, o));
    // This closes the inner group only. The outer one is still open, which is why the next AddUndo
    // succeeds and lands in the same group.
    EXPECT_TRUE(doc.EndUndo());
    EXPECT_TRUE(doc.AddUndo(UNDOTYPE_NEW, o));
    EXPECT_TRUE(doc.EndUndo());
    EXPECT_FALSE(doc.IsUndoOpen());
    ASSERT_EQ(doc.UndoGroups().size(), 1u);
    ASSERT_EQ(doc.UndoGroups()[0].size(), 2u);
    EXPECT_EQ(doc.UndoGroups()[0][0].kind, UNDOTYPE_CHANGE_SMALL);
    EXPECT_EQ(doc.UndoGroups()[0][1].kind, UNDOTYPE_NEW);
    // The step also carries the element's name as text.
    EXPECT_EQ(doc.UndoGroups()[0][1].elementName, "O");
}

// An undo lays back all that the changed elements stored before the group, not only their
// containers and names: an object's matrix and render mode, a polygon object's points, a tag's
// data block. Each restored change is counted as a change of its kind (a tag's as its object's too),
// so that what renders the document sees it; a redo brings the edit back.
TEST_F(Documents, UndoRestoresEveryStoredFieldAndRedoTheEdit)
{
    Document doc;
    auto* cube = static_cast<PolygonObject*>(doc.AddObject(Opolygon, "Cube"));
    ASSERT_TRUE(cube->ResizeObject(3, 1));
    cube->GetPointW()[1] = Vector(1, 0, 0);
    Tag* uvw = cube->AddTag(Tuvw);
    ASSERT_TRUE(uvw->ResizeData(1));
    // The tag's data is a raw block that the host does not interpret here; the test treats its
    // start as one double.
    static_cast<double*>(uvw->GetDataAddressW())[0] = 0.25;
    cube->GetDataInstance()->SetInt32(1, 1);

    ASSERT_TRUE(doc.StartUndo());
    // The steps are recorded before the edits, because a change step has to keep the state as it
    // is now. The tag gets a step of its own: its data block is its own state and not the
    // object's.
    ASSERT_TRUE(doc.AddUndo(UNDOTYPE_CHANGE, cube));
    ASSERT_TRUE(doc.AddUndo(UNDOTYPE_CHANGE, uvw));
    Matrix moved;
    moved.off = Vector(100, 0, 0);
    cube->SetMl(moved);
    cube->SetMode(OBJECT_MODE_RENDER, MODE_OFF);
    cube->GetPointW()[1] = Vector(5, 0, 0);
    cube->GetDataInstance()->SetInt32(1, 2);
    cube->SetName(HostString("Moved"));
    static_cast<double*>(uvw->GetDataAddressW())[0] = 0.75;
    ASSERT_TRUE(doc.EndUndo());

    // Read after the edits and before the undo. The edits have raised the counts too, so a value
    // from before them would let the checks pass without the undo counting anything.
    const UInt32 matrixCount = cube->GetDirty(DIRTYFLAGS_MATRIX), dataCount = cube->GetDirty(DIRTYFLAGS_DATA);
    ASSERT_TRUE(doc.Undo());
    EXPECT_EQ(cube->GetMl().off.x, 0.0);
    EXPECT_EQ(cube->GetMode(OBJECT_MODE_RENDER), MODE_DEFAULT);
    EXPECT_EQ(cube->GetPointR()[1].x, 1.0);
    EXPECT_EQ(cube->GetDataInstance()->GetInt32(1), 1);
    EXPECT_EQ(cube->GetName().ToUtf8(), "Cube");
    EXPECT_EQ(static_cast<const double*>(uvw->GetDataAddressR())[0], 0.25);
    EXPECT_GT(cube->GetDirty(DIRTYFLAGS_MATRIX), matrixCount);
    // The object's own restore and its tag's each count.
    EXPECT_GE(cube->GetDirty(DIRTYFLAGS_DATA), dataCount + 2);

    ASSERT_TRUE(doc.Redo());
    EXPECT_EQ(cube->GetMl().off.x, 100.0);
    EXPECT_EQ(cube->GetMode(OBJECT_MODE_RENDER), MODE_OFF);
    EXPECT_EQ(cube->GetPointR()[1].x, 5.0);
    EXPECT_EQ(cube->GetName().ToUtf8(), "Moved");
    EXPECT_EQ(static_cast<const double*>(uvw->GetDataAddressR())[0], 0.75);
}

// A tag's change is its object's: the object's change count moves with every change of its tags
// (not with a selection), as it moves when a child or tag is inserted.
TEST_F(Documents, TagChangesCountAsChangesOfTheirObject)
{
    Document doc;
    Object* cube = doc.AddObject(Opolygon, "Cube");
    Tag* texture = cube->AddTag(Ttexture);
    Tag* uvw = cube->AddTag(Tuvw);
    ASSERT_TRUE(uvw->ResizeData(1));
    // Each case makes one change through a closure and says whether the object's count should
    // move. Marking a selection goes through the same SetDirty call as the data case, but with
    // another flag.
    struct Case {
        const char* what;
        std::function<void()> change;
        bool counts;
    } cases[] = {
        {"parameter", [&] { texture->SetParameter(DescriptionId(TEXTURETAG_PROJECTION), HostVariant(Int32(3)), 0); }, true},
        {"data block marked changed", [&] { uvw->SetDirty(DIRTYFLAGS_DATA); }, true},
        {"name", [&] { uvw->SetName(HostString("UVs")); }, true},
        {"selection", [&] { uvw->SetDirty(DIRTYFLAGS_SELECT); }, false},
    };
    for (const Case& c : cases) {
        // Taken anew for each case, so the changes of earlier cases don't count for this one.
        const UInt32 before = cube->GetDirty(DIRTYFLAGS_ALL);
        c.change();
        // Comparing the two truths covers both directions: a change that should count and does
        // not, and one that should not count and does.
        EXPECT_EQ(cube->GetDirty(DIRTYFLAGS_ALL) > before, c.counts) << c.what;
    }
}

// A removal step keeps the destroyed element detached; undo puts it back where it stood (among
// its siblings, under its parent, with its tags and children), redo removes it again.
TEST_F(Documents, UndoOfARemovalPutsTheElementBackInItsPlaceAndRedoRemovesItAgain)
{
    Document doc;
    Object* a = doc.AddObject(Onull, "A");
    Object* parent = doc.AddObject(Onull, "Parent");
    Object* child = doc.AddObject(Onull, "Child", parent);
    Object* grandchild = doc.AddObject(Onull, "Grandchild", child);
    doc.AddObject(Onull, "Sibling", parent);
    Tag* tag = a->AddTag(Ttexture, "Tag");
    a->AddTag(Tphong, "Second");
    Material* m1 = doc.AddMaterial(Mmaterial, "M1");
    Material* m2 = doc.AddMaterial(Mmaterial, "M2");
    doc.AddMaterial(Mmaterial, "M3");
    // The tag links to M2, which is removed as well. After the undo the link has to find the
    // restored material again.
    tag->GetDataInstance()->SetLink(TEXTURETAG_MATERIAL, m2);
    const HostMarker childMarker = child->GetMarker();
    // Writes the siblings in order, with the name of the first child in brackets. The top level
    // reads "A Parent(Child) " here, so both a wrong place and a lost child change the text.
    const auto names = [](Element* first) {
        std::string out;
        for (Element* e = first; e; e = e->Next())
            out += e->GetName().ToUtf8() + (e->FirstChild() ? "(" + e->FirstChild()->GetName().ToUtf8() + ")" : "") + " ";
        return out;
    };
    // Tags are walked from the first one of A. GetNext answers with a more general type, and the
    // cast turns the end of the list into null, which ends the loop.
    const auto tags = [&] {
        std::string out;
        for (HostTag* t = a->GetFirstTag(); t; t = dynamic_cast<HostTag*>(t->GetNext()))
            out += t->GetName().ToUtf8() + " ";
        return out;
    };
    // The texts are taken before anything is removed: "Child(Grandchild) Sibling " below the
    // parent, "M1 M2 M3 " for the materials and "Tag Second " for the tags.
    const std::string objects = names(doc.Objects().first), children = names(parent->FirstChild()),
                      materials = names(doc.Materials().first), tagNames = tags();

    ASSERT_TRUE(doc.StartUndo());
    // M2 goes before M1, so when the undo starts, the neighbour M2 once stood behind is missing
    // too. The material order comes out right only if the steps are taken back last to first or
    // the places are found in another way.
    for (Element* e : std::initializer_list<Element*>{tag, m2, child, m1}) {
        // Recorded before Destroy, while the element still has its parent and neighbours. The open
        // step is also what keeps the destroyed element alive, so the pointers used further down
        // stay good.
        ASSERT_TRUE(doc.AddUndo(UNDOTYPE_DELETE, e));
        e->Destroy();
    }
    ASSERT_TRUE(doc.EndUndo());
    EXPECT_EQ(names(doc.Materials().first), "M3 ");
    EXPECT_EQ(names(parent->FirstChild()), "Sibling ");
    EXPECT_EQ(tags(), "Second ");
    EXPECT_EQ(doc.ResolveLink(HostLink(childMarker)), nullptr);

    // The second round starts from what the redo left, so a redo that loses the places or the
    // elements shows up in the undo after it.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(doc.Undo());
        EXPECT_EQ(names(doc.Objects().first), objects);
        EXPECT_EQ(names(parent->FirstChild()), children);
        EXPECT_EQ(names(doc.Materials().first), materials);
        EXPECT_EQ(tags(), tagNames);
        // The same elements, found by their markers and links again.
        EXPECT_EQ(doc.ResolveLink(HostLink(childMarker)), static_cast<HostElement*>(child));
        // The child comes back with what hangs below it, although no step was recorded for the
        // grandchild.
        EXPECT_EQ(child->FirstChild(), grandchild);
        EXPECT_EQ(tag->GetDataInstance()->GetLink(TEXTURETAG_MATERIAL, &doc), static_cast<HostElement*>(m2));
        ASSERT_TRUE(doc.Redo());
        EXPECT_EQ(names(doc.Materials().first), "M3 ");
        EXPECT_EQ(names(parent->FirstChild()), "Sibling ");
        EXPECT_EQ(tags(), "Second ");
    }
    // A removal that nothing destroyed leaves the element where it is.
    Object* kept = doc.AddObject(Onull, "Kept");
    // The step is recorded but Destroy is not called, so the undo has nothing to insert. Inserting
    // the object again would link it into its list twice.
    ASSERT_TRUE(doc.StartUndo());
    ASSERT_TRUE(doc.AddUndo(UNDOTYPE_DELETE, kept));
    ASSERT_TRUE(doc.EndUndo());
    ASSERT_TRUE(doc.Undo());
    EXPECT_EQ(kept->GetUp(), nullptr);
    EXPECT_EQ(doc.ResolveLink(HostLink(kept->GetMarker())), static_cast<HostElement*>(kept));
}

TEST_F(Documents, RedoBringsBackWhatTheUndoOfItsCreationTookAway)
{
    Document doc;
    doc.AddMaterial(Mmaterial, "First");
    Material* last = doc.AddMaterial(Mmaterial, "Last");
    Object* object = doc.AddObject(Onull, "Object");
    Tag* tag = object->AddTag(Ttexture, "Tag");
    // Writes the materials in order with the first shader in brackets, so one text shows both the
    // place of a material and whether its shader is there.
    const auto names = [&] {
        std::string out;
        for (Element* e = doc.Materials().first; e; e = e->Next())
            out += e->GetName().ToUtf8() + (e->GetFirstShader() ? "(" + e->GetFirstShader()->GetName().ToUtf8() + ")" : "") + " ";
        return out;
    };

    // A material made between two others, with a shader of its own made after it, and linked.
    ASSERT_TRUE(doc.StartUndo());
    auto* made = new Material(Mmaterial);
    made->SetName(HostString("Made"));
    // The material before "Last" is "First", so the new one goes between them. A redo that simply
    // appends would give another order.
    ASSERT_TRUE(doc.InsertMaterial(made, last->GetPred()));
    // A creation is recorded after the insert, unlike a change or a removal, which are recorded
    // beforehand.
    ASSERT_TRUE(doc.AddUndo(UNDOTYPE_NEW, made));
    Element* shader = made->AddShader(Xcolor, "Shader");
    ASSERT_TRUE(doc.AddUndo(UNDOTYPE_NEW, shader));
    // The tag's state is kept before the link is set, so the undo removes the link and the redo
    // has to bring it back.
    ASSERT_TRUE(doc.AddUndo(UNDOTYPE_CHANGE, tag));
    tag->GetDataInstance()->SetLink(TEXTURETAG_MATERIAL, made);
    ASSERT_TRUE(doc.EndUndo());
    const HostMarker marker = made->GetMarker();
    ASSERT_EQ(names(), "First Made(Shader) Last ");

    // Two rounds again: the material passes from the document to the undo history and back twice,
    // and must be the same object at the end, which the address comparisons check.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(doc.Undo());
        EXPECT_EQ(names(), "First Last ");
        EXPECT_EQ(doc.ResolveLink(HostLink(marker)), nullptr);
        EXPECT_EQ(tag->GetDataInstance()->GetLink(TEXTURETAG_MATERIAL, &doc), nullptr);
        ASSERT_TRUE(doc.Redo());
        EXPECT_EQ(names(), "First Made(Shader) Last ");
        EXPECT_EQ(doc.ResolveLink(HostLink(marker)), static_cast<HostElement*>(made));
        EXPECT_EQ(tag->GetDataInstance()->GetLink(TEXTURETAG_MATERIAL, &doc), static_cast<HostElement*>(made));
    }
    // Undone and then forgotten by a new edit: the held material goes with the redo history.
    ASSERT_TRUE(doc.Undo());
    ASSERT_TRUE(doc.StartUndo());
    // This edit records no step of its own. Opening the group for it is what ends the redo
    // history.
    doc.AddMaterial(Mmaterial, "Next");
    ASSERT_TRUE(doc.EndUndo());
    EXPECT_EQ(names(), "First Last Next ");
}

TEST_F(Documents, ActiveRenderSettingsFallBackWhenRemoved)
{
    Document doc;
    RenderSettings* first = doc.RenderSettingsElement();
    // The settings are a tree: this entry is added below the first and not beside it.
    RenderSettings* child = doc.AddRenderSettings("Child", first);
    EXPECT_TRUE(doc.SetActiveRenderSettings(child));
    EXPECT_EQ(doc.GetActiveRenderSettings(), child);
    RenderSettings stray;
    // Settings outside the document can't become active; a pointer to this local object would
    // outlive it otherwise.
    EXPECT_FALSE(doc.SetActiveRenderSettings(&stray));
    child->Destroy();
    // Destroying the active entry must not leave the document with a dead pointer, so the first
    // entry takes over.
    EXPECT_EQ(doc.GetActiveRenderSettings(), first);
}

TEST_F(Documents, KxdRoundTripKeepsEverything)
{
    auto doc = BuildRichDocument();
    std::string text = WriteDocumentText(*doc);
    std::string error;
    // The path is not opened; it gives the document its file name and folder and names the file in
    // error messages. The checks below expect it split into "rich.kxd" and "/scenes".
    auto back = ReadDocumentText(text, "/scenes/rich.kxd", error);
    ASSERT_NE(back, nullptr) << error;
    // Written again, the text is the same: nothing was lost or changed on the way.
    EXPECT_EQ(WriteDocumentText(*back), text);

    EXPECT_EQ(back->GetFps(), 25);
    EXPECT_EQ(back->GetTime(), (HostTime{12, 25}));
    EXPECT_EQ(back->GetFileName().GetString().ToUtf8(), "rich.kxd");
    EXPECT_EQ(back->GetPath().GetString().ToUtf8(), "/scenes");
    auto* unit = static_cast<const UnitScaleData*>(
        back->GetDataInstance()->GetCustomData(DOCUMENT_UNITSCALE, CUSTOMDATATYPE_UNITSCALE));
    ASSERT_NE(unit, nullptr);
    EXPECT_EQ(unit->scale, 2.54);

    HostMaterial* wood = back->GetFirstMaterial();
    ASSERT_NE(wood, nullptr);
    EXPECT_EQ(wood->GetName().ToUtf8(), "Wood \xC3\xA9");
    // The marker must be the original one, since links in the file refer to their targets by it.
    EXPECT_EQ(wood->GetMarker(), doc->GetFirstMaterial()->GetMarker());
    const BaseContainer* wd = wood->GetDataInstance();
    // The type is asked for, because a bool stored as the integer 1 could look right when read as
    // a value.
    EXPECT_EQ(wd->Find(1)->GetType(), HostVariant::Type::Bool);
    EXPECT_EQ(wd->Find(3)->GetInt64(), Int64(1) << 40);
    EXPECT_EQ(wd->Find(4)->GetType(), HostVariant::Type::Float); // 2.0 stays a float
    EXPECT_EQ(wd->GetFloat(5), 0.1);
    EXPECT_TRUE(std::isnan(wd->GetFloat(6)));
    EXPECT_EQ(wd->Find(7)->GetVector(), Vector(1.5, -2, 3e-9));
    EXPECT_EQ(wd->Find(8)->GetPath().GetString().ToUtf8(), "D:\\tex\\a.png");
    EXPECT_EQ(wd->GetContainer(10)->GetId(), 77);
    EXPECT_EQ(wd->GetContainer(10)->GetContainer(2)->GetFloat(2), 0.5);
    ASSERT_NE(wood->GetFirstShader(), nullptr);
    ASSERT_NE(wood->GetFirstShader()->GetFirstShader(), nullptr);
    EXPECT_EQ(wood->GetFirstShader()->GetFirstShader()->GetName().ToUtf8(), "Tint");

    HostObject* group = back->GetFirstObject();
    HostObject* cube = group->GetDown();
    ASSERT_NE(cube, nullptr);
    EXPECT_EQ(cube->GetMl().off, Vector(10, 20, 30));
    EXPECT_EQ(cube->GetBits(), UInt32(BIT_DISABLED));
    HostPolygonObject* poly = cube->ToPolygonObject();
    ASSERT_NE(poly, nullptr);
    ASSERT_EQ(poly->GetPolygonCount(), 2);
    EXPECT_EQ(poly->GetPolygonR()[1], (CPolygon{0, 2, 3, 3}));
    // The link is resolved in the new document and must give its own material.
    EXPECT_EQ(cube->GetTag(Ttexture)->GetDataInstance()->GetLink(1010, back.get()), wood);
    ASSERT_NE(group->GetCache(), nullptr);
    EXPECT_EQ(group->GetCache()->GetDown()->GetName().ToUtf8(), "Piece");

    EXPECT_EQ(back->GetActiveRenderSettings()->GetName().ToUtf8(), "Final");
    // Parameter 1000 of the multipass entry holds the number that was passed to AddMultipass.
    EXPECT_EQ(back->GetFirstRenderSettings()->GetFirstMultipass()->GetDataInstance()->GetInt32(1000), 12);
    EXPECT_EQ(back->GetTakeData()->GetCurrentTake()->GetName().ToUtf8(), "Close-up");
}

// A document keeps the colour profile its views show; the colour library answers it for the
// document, and a save writes it again.
TEST_F(Documents, TheViewsColourProfileComesFromTheDocumentAndSurvivesASave)
{
    struct Case {
        const char* value;
        HostColorProfile profile;
    };
    const Case cases[] = {
        {R"({"kind": 3, "gamma": 1.8})", HostColorProfile::WithGamma(1.8f)},
        {R"({"kind": 2})", HostColorProfile::Linear()},
        {R"({"kind": 1})", HostColorProfile::SRGB()},
    };
    // The library is a table of functions, looked up with the size of the table the caller was
    // built with. Asking for it this way takes the path a module would.
    const auto* colors =
        static_cast<const HostColorLibrary*>(Runtime().LookupLibrary(LIBRARY_COLOR, sizeof(HostColorLibrary)));
    ASSERT_NE(colors, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        // The value is placed inside four open objects, which the closing braces end: the
        // parameter, the params, the document and the file.
        const std::string text = std::string(R"({"kxd": 1, "document": {"params": {"2103": {"colorprofile": )") +
                                 c.value + "}}}}";
        std::string error;
        auto doc = ReadDocumentText(text, "/scenes/profile.kxd", error);
        ASSERT_NE(doc, nullptr) << error;
        auto back = ReadDocumentText(WriteDocumentText(*doc), "/scenes/profile.kxd", error);
        ASSERT_NE(back, nullptr) << error;
        // The first document shows that the profile is read, the second that it is written and
        // read again.
        for (const Document* d : {doc.get(), back.get()}) {
            // The variable starts with a profile other than the expected one, so a call that
            // returns true without setting it fails the comparison. For the linear case the start
            // has to be sRGB.
            HostColorProfile shown = HostColorProfile::Linear();
            if (c.profile.GetKind() == HostColorProfile::Kind::Linear)
                shown = HostColorProfile::SRGB();
            ASSERT_TRUE(colors->viewProfile(d, shown));
            EXPECT_TRUE(shown.IsSame(c.profile)) << int(shown.GetKind()) << " " << shown.GetGamma();
        }
    }
    // Without one the host's view preference applies: sRGB here.
    std::string error;
    auto plain = ReadDocumentText(R"({"kxd": 1, "document": {}})", "/scenes/plain.kxd", error);
    ASSERT_NE(plain, nullptr) << error;
    // Linear to begin with, so that sRGB in the result can come from the call alone.
    HostColorProfile shown = HostColorProfile::Linear();
    ASSERT_TRUE(colors->viewProfile(plain.get(), shown));
    EXPECT_TRUE(shown.IsSame(HostColorProfile::SRGB()));
}

TEST_F(Documents, KxdFileRoundTripAndTheExampleScene)
{
    // The process id in the name keeps test runs that go on at the same time out of each other's
    // folders.
    auto dir = std::filesystem::temp_directory_path() / ("kxd-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    std::string file = (dir / "saved.kxd").string();
    auto doc = BuildRichDocument();
    std::string error;
    ASSERT_TRUE(SaveDocumentFile(*doc, file, error)) << error;
    // Saving also gives the document its file, so the written document now answers with the new
    // name.
    EXPECT_EQ(doc->GetFileName().GetString().ToUtf8(), "saved.kxd");
    auto back = LoadDocumentFile(file, error);
    ASSERT_NE(back, nullptr) << error;
    EXPECT_EQ(WriteDocumentText(*back), WriteDocumentText(*doc));
    std::filesystem::remove_all(dir);

    ASSERT_TRUE(Runtime().LoadActiveDocument(ExampleScene("cube.kxd"), error)) << error;
    // The loaded document belongs to the runtime, which is why it is a plain pointer here.
    HostDocument* scene = Runtime().GetActiveDocument();
    HostObject* camera = scene->GetFirstObject();
    ASSERT_NE(camera, nullptr);
    EXPECT_TRUE(camera->IsInstanceOf(Ocamera));
    HostObject* cube = camera->GetNext();
    ASSERT_NE(cube, nullptr);
    ASSERT_NE(cube->ToPolygonObject(), nullptr);
    EXPECT_EQ(cube->ToPolygonObject()->GetPolygonCount(), 6);
    // The tag's material link must resolve in the loaded scene, as it does for documents built in
    // code.
    HostElement* material = cube->GetTag(Ttexture)->GetDataInstance()->GetLink(1010, scene);
    ASSERT_NE(material, nullptr);
    EXPECT_EQ(material->GetName().ToUtf8(), "Cube Material");
    EXPECT_EQ(scene->GetActiveRenderSettings()->GetDataInstance()->GetInt32(5300), 1036219);
}


// Load, save and load again every example document: each element keeps every field it was
// stored with, and a second save writes the same text.
TEST_F(Documents, EveryExampleDocumentKeepsEveryStoredFieldThroughASave)
{
    const std::filesystem::path folder(ExampleScene(""));
    int documents = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (entry.path().extension() != ".kxd")
            continue;
        SCOPED_TRACE(entry.path().filename().string());
        ++documents;
        std::ifstream file(entry.path());
        std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        std::string error;
        auto doc = ReadDocumentText(text, entry.path().filename().string(), error);
        ASSERT_NE(doc, nullptr) << error;
        std::string saved;
        // This form of the writer reports failure through its result and the error text, so an
        // example that can't be written is named with its reason.
        ASSERT_TRUE(WriteDocumentText(*doc, saved, error)) << error;
        auto back = ReadDocumentText(saved, entry.path().filename().string(), error);
        ASSERT_NE(back, nullptr) << error;
        EXPECT_EQ(WriteDocumentText(*back), saved);

        // The file's own text is compared with the saved one as JSON trees. The comparison of the
        // two saves above can't see a field that the first read dropped, since it would be missing
        // from both.
        Json::Value stored, written;
        Json::CharReaderBuilder builder;
        std::istringstream a(text), b(saved);
        ASSERT_TRUE(Json::parseFromStream(builder, a, &stored, &error)) << error;
        ASSERT_TRUE(Json::parseFromStream(builder, b, &written, &error)) << error;
        // An empty list is expected; otherwise the failure prints the elements and fields that got
        // lost.
        EXPECT_EQ(kxdtree::LostElementsAndFields(stored, written), std::vector<std::string>{});
    }
    // A wrong or emptied folder would let the loop pass without testing anything, so a minimum
    // number of documents is required.
    EXPECT_GT(documents, 20);
}

TEST_F(Documents, NamesRoundTripWholeAndAnEmptyDocumentNameStaysEmpty)
{
    // A name holding an escaped NUL keeps what follows it; a document named "" is not renamed
    // after its file when read back.
    const struct {
        const char* text;
        // An empty object or value means that the case has none to check, while the document name
        // is compared even when it is empty. The expected texts with a NUL are built with a
        // length, since they would otherwise end at it.
        std::u32string document, object, value;
    } cases[] = {
        {R"({"kxd": 1, "document": {"name": "", "objects": [{"type": 5140, "name": "a\u0000b"}]}})", U"",
         std::u32string(U"a\0b", 3), U""},
        {R"({"kxd": 1, "document": {"name": "\u0000x", "params": {"9000": "p\u0000q"}}})",
         std::u32string(U"\0x", 2), U"", std::u32string(U"p\0q", 3)},
    };
    for (const auto& c : cases) {
        std::string error;
        auto doc = ReadDocumentText(c.text, "/scenes/named.kxd", error);
        ASSERT_NE(doc, nullptr) << error;
        const std::string saved = WriteDocumentText(*doc);
        // Read under another file name than the first time, so a name taken from the file would
        // show as a difference.
        auto back = ReadDocumentText(saved, "/scenes/other.kxd", error);
        ASSERT_NE(back, nullptr) << error;
        EXPECT_EQ(WriteDocumentText(*back), saved);
        EXPECT_EQ(back->GetName().Chars(), c.document);
        if (!c.object.empty()) {
            EXPECT_EQ(back->GetFirstObject()->GetName().Chars(), c.object);
        }
        if (!c.value.empty()) {
            EXPECT_EQ(back->GetDataInstance()->GetString(9000).Chars(), c.value);
        }
    }
}

TEST_F(Documents, HundredThousandObjectsSaveAndReloadEqual)
{
    // Groups of four: a null with a shape below it (a mesh with a material tag in every tenth
    // group, else a null) that holds a null of its own, and an instance of the shape beside
    // the group.
    constexpr int kGroups = 25000;
    Document doc;
    Material* material = doc.AddMaterial(Mmaterial, "Paint");
    for (int g = 0; g < kGroups; ++g) {
        // The null of group g and the instance are added at the top level, so the document's list
        // gets 50000 entries. Appending must not walk the list to find its end.
        Object* group = doc.AddObject(Onull, "Group " + std::to_string(g));
        Object* shape = doc.AddObject(g % 10 == 9 ? Opolygon : Onull, "Shape", group);
        // The cast gives null for the groups whose shape is a plain null, which have no points and
        // skip the block.
        if (auto* mesh = dynamic_cast<PolygonObject*>(shape)) {
            mesh->ResizeObject(3, 1);
            // The group number is stored as a coordinate, so a mesh can be recognised after
            // loading.
            mesh->GetPointW()[1] = Vector(g, 0, 0);
            mesh->GetPointW()[2] = Vector(0, 1, 0);
            mesh->GetPolygonW()[0] = CPolygon{0, 1, 2, 2};
            mesh->AddTag(Ttexture)->GetDataInstance()->SetLink(1010, material);
        }
        doc.AddObject(Onull, "Pivot", shape);
        // The instance refers to the shape by a link, so 25000 links have to be written with the
        // right markers and resolved again.
        doc.AddObject(Oinstance, "Instance")->GetDataInstance()->SetLink(INSTANCEOBJECT_LINK, shape);
    }
    auto dir = std::filesystem::temp_directory_path() / ("kxd-large-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const std::string file = (dir / "large.kxd").string();
    std::string error;
    ASSERT_TRUE(SaveDocumentFile(doc, file, error)) << error;
    auto back = LoadDocumentFile(file, error);
    // Read in one go: a character at a time through the unoptimised stream iterators took a third
    // of the test's time in the sanitizer build.
    std::ostringstream text;
    text << std::ifstream(file, std::ios::binary).rdbuf();
    const std::string saved = text.str();
    // The folder goes before the assertions, so it does not stay behind when loading has failed.
    std::filesystem::remove_all(dir);
    ASSERT_NE(back, nullptr) << error;
    EXPECT_EQ(WriteDocumentText(*back), saved);

    size_t objects = 0;
    HostObject* lastInstance = nullptr;
    for (HostObject* o = back->GetFirstObject(); o; o = o->GetNext()) {
        objects += 1;
        if (o->IsInstanceOf(Oinstance))
            lastInstance = o;
        // Following first children is enough, as no object here has more than one: group, shape
        // and pivot make three, the instance makes the fourth.
        for (HostObject* c = o->GetDown(); c; c = c->GetDown())
            objects += 1;
    }
    EXPECT_EQ(objects, size_t(4 * kGroups));
    ASSERT_NE(lastInstance, nullptr);
    HostElement* mesh = lastInstance->GetDataInstance()->GetLink(INSTANCEOBJECT_LINK, back.get());
    ASSERT_NE(mesh, nullptr);
    // The last group is number 24999, and 24999 modulo 10 is 9, so its shape is a mesh. Its second
    // point has the group number as x, which proves that the link led to the right one of the 2500
    // meshes.
    EXPECT_EQ(mesh->ToPolygonObject()->GetPointR()[1], Vector(kGroups - 1, 0, 0));
    EXPECT_EQ(mesh->ToObject()->GetFirstTag()->GetDataInstance()->GetLink(1010, back.get()), back->GetFirstMaterial());
}

TEST_F(Documents, MalformedKxdNamesTheFileAndThePlaceAndLoadsNothing)
{
    struct Case {
        const char* text;
        // A part of the message, not the whole: the beginning with the file name is checked
        // separately for each case.
        const char* expected;
    };
    const Case cases[] = {
        {"", "bad.kxd: line 1, column 1"},
        {"{\"kxd\": 1, \"document\": {\"objects\": [{\"type\": 5100,", "bad.kxd: line 1, column "},
        {"{\"kxd\": 1,\n \"document\": {\n  \"objects\": [{\"type\" 5100}]}}", "bad.kxd: line 3, column 23"},
        {"[1]", "a .kxd file holds one JSON object"},
        {"{\"document\": {}}", "no \"kxd\" version"},
        {"{\"kxd\": 9, \"document\": {}}", "format version 9 is not supported"},
        {"{\"kxd\": 1, \"document\": {\"objects\": [{\"name\": \"x\"}]}}",
         "(document.objects[0]): the element has no \"type\""},
        {"{\"kxd\": 1,\n \"document\": {\"objects\": [{\"type\": 5100, \"chidren\": []}]}}",
         "line 2, column 53 (document.objects[0]): unknown key \"chidren\""},
        {"{\"kxd\": 1, \"document\": {\"objects\": [{\"type\": 5703}]}}", "type 5703 is not an object type"},
        {"{\"kxd\": 1, \"document\": {\"objects\": [{\"type\": 5100, \"points\": [[0,0,0]], \"polygons\": [[0,0,1]]}]}}",
         "(document.objects[0].polygons[0]): point index 1 is outside the 1 points"},
        {"{\"kxd\": 1, \"document\": {\"objects\": [{\"type\": 5140, \"points\": []}]}}",
         "only polygon objects"},
        {"{\"kxd\": 1, \"document\": {\"materials\": [{\"type\": 5703, \"params\": {\"x1\": 1}}]}}",
         "(document.materials[0].params.x1): \"x1\" is not a parameter id"},
        {"{\"kxd\": 1, \"document\": {\"materials\": [{\"type\": 5703, \"params\": {\"1\": {\"time\": [1, 0]}}}]}}",
         "denominator must be positive"},
        {"{\"kxd\": 1, \"document\": {\"materials\": [{\"type\": 5703, \"params\": {\"1\": [1, 2]}}]}}",
         "expected a value"},
        {"{\"kxd\": 1, \"document\": {\"materials\": [{\"type\": 5703, \"uid\": \"0a0b\"}, "
         "{\"type\": 5703, \"uid\": \"0A0B\"}]}}",
         "(document.materials[1].uid): marker \"0A0B\" is used twice (first at document.materials[0].uid)"},
        {"{\"kxd\": 1, \"document\": {\"objects\": [{\"type\": 5140, \"children\": [{\"type\": 5140, \"uid\": \"0a\"}]}], "
         "\"hooks\": [{\"id\": 7, \"objects\": [{\"type\": 5140, \"uid\": \"0a\"}]}]}}",
         "(document.hooks[0].objects[0].uid): marker \"0a\" is used twice (first at document.objects[0].children[0].uid)"},
        {"{\"kxd\": 1, \"document\": {\"renderSettings\": [{\"active\": true}, {\"active\": true}]}}",
         "only one render settings entry can be active"},
        // Render settings the host describes take values of their kind.
        {"{\"kxd\": 1, \"document\": {\"renderSettings\": [{\"params\": {\"5008\": \"640\"}}]}}",
         "(document.renderSettings[0].params.5008): parameter 5008 of the render settings takes an integer"},
        {"{\"kxd\": 1, \"document\": {\"renderSettings\": [{\"params\": {\"5009\": 240.5}}]}}",
         "parameter 5009 of the render settings takes an integer"},
        {"{\"kxd\": 1, \"document\": {\"renderSettings\": [{\"params\": {\"5036\": 1}}]}}",
         "parameter 5036 of the render settings takes true or false"},
        {"{\"kxd\": 1, \"document\": {\"renderSettings\": [{\"params\": {\"6008\": true}}]}}",
         "parameter 6008 of the render settings takes a number"},
        {"{\"kxd\": 1, \"document\": {\"renderSettings\": [{\"params\": {\"5041\": 7}}]}}",
         "parameter 5041 of the render settings takes a file as {\"path\": \"...\"} or text"},
        {"{\"kxd\": 1, \"document\": {\"objects\": [], \"objects\": []}}", "Duplicate key"},
        {"{\"kxd\": 1, \"document\": {\"params\": {\"2103\": {\"colorprofile\": {\"kind\": 4}}}}}",
         "(document.params.2103.colorprofile.kind): colour profile kinds are 1 (sRGB), 2 (linear) and 3 (gamma), not 4"},
        {"{\"kxd\": 1, \"document\": {\"params\": {\"2103\": {\"colorprofile\": {\"kind\": 3, \"gamma\": 0}}}}}",
         "a colour profile's gamma lies above 0 and below 100"},
        {"{\"kxd\": 1, \"document\": {\"params\": {\"2103\": {\"colorprofile\": {\"kind\": 3}}}}}",
         "(document.params.2103.colorprofile.gamma)"},
        {"{\"kxd\": 1, \"document\": {\"params\": {\"2103\": {\"colorprofile\": {\"kind\": 1, \"gama\": 2}}}}}",
         "unknown key \"gama\""},
        {"{\"kxd\": 1, \"document\": {\"descriptions\": [{\"type\": 5140, \"parameters\": [{\"id\": 1, \"dtype\": 19}, "
         "{\"id\": 1, \"dtype\": 130}]}]}}",
         "(document.descriptions[0].parameters[1]): parameter 1 is given twice"},
        {"{\"kxd\": 1, \"document\": {\"descriptions\": [{\"type\": 5140, \"parameters\": []}, "
         "{\"type\": 5140, \"parameters\": []}]}}",
         "type 5140 is described twice"},
        {"{\"kxd\": 1, \"document\": {\"descriptions\": [{\"type\": 5140, \"parameters\": [{\"id\": 1, \"dtype\": 19, "
         "\"keywords\": {\"TYPE\": 1}}]}]}}",
         "keywords belong to a custom GUI"},
        {"{\"kxd\": 1, \"document\": {\"descriptions\": [{\"type\": 5140, \"parameters\": [{\"id\": 1, \"name\": \"x\"}]}]}}",
         "a parameter needs its \"dtype\""},
        {"{\"kxd\": 1, \"document\": {\"descriptions\": [{\"type\": 5140, \"parameters\": [{\"id\": 1, \"dtype\": 19, "
         "\"gui\": 7, \"setings\": {}}]}]}}",
         "unknown key \"setings\""},
    };
    for (const Case& c : cases) {
        std::string error;
        EXPECT_EQ(ReadDocumentText(c.text, "bad.kxd", error), nullptr) << c.text;
        // Searching backwards from position 0 can match at the start alone, so this asks whether
        // the message begins with the file name.
        EXPECT_EQ(error.rfind("bad.kxd: ", 0), 0u) << error;
        EXPECT_NE(error.find(c.expected), std::string::npos) << "error: " << error << "\nwanted: " << c.expected;
    }

    // Nesting deeper than the reader allows is an error, not a crash.
    std::string deep = "{\"kxd\": 1, \"document\": {\"materials\": [{\"type\": 5703, \"params\": {\"1\": ";
    for (int i = 0; i < 400; ++i)
        deep += "{\"container\": {\"params\": {\"1\": ";
    deep += "1";
    for (int i = 0; i < 400; ++i)
        deep += "}}}";
    deep += "}}]}}";
    std::string error;
    EXPECT_EQ(ReadDocumentText(deep, "deep.kxd", error), nullptr);
    EXPECT_EQ(error.rfind("deep.kxd: ", 0), 0u) << error;

    // A failed load keeps the document that was active.
    Runtime().ActiveDocument().AddObject(Onull, "Kept");
    // The message must give a line for the file that ends too early, while the file that does not
    // exist, further down, is reported as missing and has no line.
    EXPECT_FALSE(Runtime().LoadActiveDocument(Fixture("kxd/truncated.kxd"), error));
    EXPECT_NE(error.find("truncated.kxd: line "), std::string::npos) << error;
    ASSERT_NE(Runtime().GetActiveDocument()->GetFirstObject(), nullptr);
    EXPECT_EQ(Runtime().GetActiveDocument()->GetFirstObject()->GetName().ToUtf8(), "Kept");
    EXPECT_FALSE(Runtime().LoadActiveDocument(Fixture("kxd/missing.kxd"), error));
    EXPECT_NE(error.find("missing.kxd: no such file"), std::string::npos) << error;
}

// Records the document events a scene hook hears, with the name of each document's first object
// read while the event is delivered.
class DocumentEventHook final : public SceneHookData {
public:
    struct Event {
        Int32 subId;
        // Kept for comparing addresses. The name of the first object is copied into the event
        // instead, because a closed document can't be asked later.
        HostDocument* doc;
        std::string firstObject;
    };
    std::vector<Event> events;
    bool Message(BaseContainer& hookData, Int32 id, void* data) override
    {
        (void)hookData;
        // The hook hears other messages too. It accepts them without recording, so the number of
        // events counts document changes alone.
        if (id != MSG_DOCUMENT_INFO || !data)
            return true;
        const auto* info = static_cast<const DocumentInfoData*>(data);
        HostObject* first = info->doc ? info->doc->GetFirstObject() : nullptr;
        events.push_back({info->subId, info->doc, first ? first->GetName().ToUtf8() : ""});
        return true;
    }
};

TEST_F(Documents, ReplacingTheActiveDocumentClosesTheOldOneBeforeSettingTheNew)
{
    // The test keeps the plain pointer to read the events from the instance the host calls.
    auto* hook = new DocumentEventHook;
    PluginRegistration reg;
    reg.kind = PluginKind::SceneHook;
    reg.id = 1054190;
    reg.name = HostString("Events");
    reg.instance = hook;
    ASSERT_TRUE(Runtime().RegisterPlugin(reg));
    Runtime().ActiveDocument().AddObject(Onull, "Old");
    // After the load this pointer serves for comparison only, as the document has been replaced by
    // then.
    HostDocument* old = Runtime().GetActiveDocument();

    std::string error;
    ASSERT_TRUE(Runtime().LoadActiveDocument(ExampleScene("cube.kxd"), error)) << error;
    HostDocument* loaded = Runtime().GetActiveDocument();
    // Two events and no more: the old document is closed, then the new one is set. A hook that
    // drops its data on the first can build it anew on the second.
    ASSERT_EQ(hook->events.size(), 2u);
    // The closed document is still whole while the hooks hear of it.
    EXPECT_EQ(hook->events[0].subId, DOCINFO_CLOSED);
    EXPECT_EQ(hook->events[0].doc, old);
    EXPECT_EQ(hook->events[0].firstObject, "Old");
    EXPECT_EQ(hook->events[1].subId, DOCINFO_SET);
    EXPECT_EQ(hook->events[1].doc, loaded);
    EXPECT_EQ(hook->events[1].firstObject, "Camera");

    // A failed load keeps the document and tells nobody.
    EXPECT_FALSE(Runtime().LoadActiveDocument(Fixture("kxd/missing.kxd"), error));
    EXPECT_EQ(hook->events.size(), 2u);

    // With null the host makes a fresh document, so there is an active one again. The last checks
    // expect that document in the second event and not a null pointer.
    Runtime().SetActiveDocument(nullptr);
    ASSERT_EQ(hook->events.size(), 4u);
    EXPECT_EQ(hook->events[2].subId, DOCINFO_CLOSED);
    EXPECT_EQ(hook->events[2].doc, loaded);
    EXPECT_EQ(hook->events[3].subId, DOCINFO_SET);
    EXPECT_EQ(hook->events[3].doc, Runtime().GetActiveDocument());
    EXPECT_NE(hook->events[3].doc, nullptr);
}

TEST_F(Documents, RenderPathTokensOfTheHost)
{
    auto* lib = static_cast<HostRenderPathLibrary*>(
        Runtime().LookupLibrary(LIBRARY_RENDERPATH, Int32(sizeof(HostRenderPathLibrary))));
    ASSERT_NE(lib, nullptr);
    Document& doc = Runtime().ActiveDocument();
    // The $prj token gives the file name without folder and ending, so this path yields "sh010".
    doc.SetFilePath("/shots/sh010.kxd");
    RenderPathData data;
    data.document = &doc;
    data.renderSettings = doc.RenderSettingsElement();
    data.take = doc.Takes()->GetCurrentTake();
    data.frame = 7;
    // Frame 7 is padded to four digits. The $take token is recognised although an underscore
    // follows it, and a token the host does not know stays in the text with both its dollar signs.
    HostString out = lib->expand(HostString("$prj/$rs/$take_$frame.exr $unknown$"), &data);
    EXPECT_EQ(out.ToUtf8(), "sh010/My Render Setting/Main_0007.exr $unknown$");
    data.frame = -3;
    // With this flag the number has five digits, and the minus sign stands in front of them
    // without taking up a digit.
    data.forceMaxDigits = true;
    EXPECT_EQ(lib->expand(HostString("$frame"), &data).ToUtf8(), "-00003");
    // Without a file the document's name stands in.
    Document unsaved;
    data.document = &unsaved;
    EXPECT_EQ(lib->expand(HostString("$prj"), &data).ToUtf8(), "Untitled 1");
}

namespace {

// The document library as a module reaches it through the host's table.
const HostDocumentLibrary& DocumentLibrary()
{
    const void* table = Runtime().LookupLibrary(LIBRARY_DOCUMENTS, Int32(sizeof(HostDocumentLibrary)));
    EXPECT_NE(table, nullptr);
    return *static_cast<const HostDocumentLibrary*>(table);
}

// Runs fn on a thread the host started and waits for it.
void OnHostThread(const std::function<void()>& fn)
{
    // The thread function gets a single pointer and can't capture anything, so the callable is
    // passed by the address of this local copy. That works because the function does not return
    // before ThreadFree has waited for the thread.
    std::function<void()> body = fn;
    HostThreadHandle* t = Runtime().ThreadStart([](void* data) { (*static_cast<std::function<void()>*>(data))(); },
                                                &body, "load");
    Runtime().ThreadFree(t);
}

} // namespace

TEST_F(Documents, TheRenderViewAndLiveDocumentsByLink)
{
    const HostDocumentLibrary& lib = DocumentLibrary();
    auto doc = std::make_unique<Document>();
    View* active = doc->AddView("Perspective");
    View* render = doc->AddView("Render");
    // Adding views chooses no render view; it stays null until it is set.
    EXPECT_EQ(lib.renderView(doc.get()), nullptr);
    doc->SetRenderView(render);
    EXPECT_EQ(lib.renderView(doc.get()), render);

    std::string error;
    std::unique_ptr<Document> back = ReadDocumentText(WriteDocumentText(*doc), "views.kxd", error);
    ASSERT_TRUE(back) << error;
    ASSERT_EQ(back->Views().size(), 2u);
    // The first view added is the active one, and the render view is stored apart from it, so the
    // two must not be confused after reading.
    EXPECT_EQ(back->GetActiveView(), back->Views()[0].get());
    EXPECT_EQ(back->GetRenderView(), back->Views()[1].get());
    (void)active;
    back.reset(); // it carries the same marker

    // The link is a value of its own and outlives the document, so it can be tried again after the
    // document is gone.
    const HostLink link(doc->GetMarker());
    EXPECT_EQ(lib.resolveDocumentLink(link), doc.get());
    EXPECT_EQ(lib.resolveDocumentLink(HostLink()), nullptr);
    doc.reset();
    // The host must forget a document when it is destroyed; otherwise the lookup would return a
    // dead address.
    EXPECT_EQ(lib.resolveDocumentLink(link), nullptr);
}

TEST_F(Documents, PreviewScenesLoadOnHostThreadsOnly)
{
    const HostDocumentLibrary& lib = DocumentLibrary();
    const std::string app = Runtime().GetApplicationPath().GetString().ToUtf8();
    const HostPath path(HostString((app + "/resource/modules/xtensions/preview_scenes/sphere.kx").c_str()));
    ASSERT_TRUE(std::filesystem::exists(path.GetString().ToUtf8()));

    HostString error;
    // The test's own thread was not started by the host, so the call is refused with a reason and
    // without a document.
    EXPECT_EQ(lib.loadDocument(path, 67, error), nullptr);
    EXPECT_FALSE(error.IsEmpty());

    // Both are filled on the other thread and read after OnHostThread has returned, so no lock is
    // needed.
    HostDocument* loaded = nullptr;
    HostDocument* objectsOnly = nullptr;
    OnHostThread([&] {
        HostString e;
        loaded = lib.loadDocument(path, SCENELOAD_OBJECTS | SCENELOAD_MATERIALS | SCENELOAD_QUIET, e);
        objectsOnly = lib.loadDocument(path, SCENELOAD_OBJECTS, e);
    });
    ASSERT_NE(loaded, nullptr);
    ASSERT_NE(objectsOnly, nullptr);
    // The refused call is recorded as well, which makes three entries. 67 is the sum of the three
    // flags of the second call, and the last entry is SCENELOAD_OBJECTS alone, 1.
    EXPECT_EQ(Runtime().DocumentLoadFlags(), (std::vector<Int32>{67, 67, 1}));

    // The camera through the active view's link 1039, the sphere with its tags, a light and the
    // background with its material.
    HostView* view = loaded->GetActiveView();
    ASSERT_NE(view, nullptr);
    HostElement* linked = view->GetDataInstance()->GetLink(1039, loaded);
    ASSERT_TRUE(linked && linked->IsInstanceOf(Ocamera));
    std::vector<Int32> types;
    HostPolygonObject* sphere = nullptr;
    for (HostObject* o = loaded->GetFirstObject(); o; o = o->GetNext()) {
        types.push_back(o->GetType());
        // The sphere is found by its name in the file, which is simply "Object".
        if (o->GetName().ToUtf8() == "Object")
            sphere = o->ToPolygonObject();
    }
    EXPECT_EQ(types, (std::vector<Int32>{Ocamera, Opolygon, Olight, Obackground}));
    ASSERT_NE(sphere, nullptr);
    EXPECT_GT(sphere->GetPolygonCount(), 100);
    EXPECT_NE(sphere->GetTag(Ttexture), nullptr);
    EXPECT_NE(sphere->GetTag(Tuvw), nullptr);
    ASSERT_NE(loaded->GetFirstMaterial(), nullptr);
    // Without the flag for materials the objects come alone, so a tag in this document may link to
    // nothing.
    EXPECT_EQ(objectsOnly->GetFirstMaterial(), nullptr);
    EXPECT_NE(objectsOnly->GetFirstObject(), nullptr);
    // The loaded documents belong to the caller and have to go back through the library that made
    // them.
    lib.freeDocument(loaded);
    lib.freeDocument(objectsOnly);
}

TEST_F(Documents, CloneIsAnIndependentCopyWithTheSameFileAndTime)
{
    auto doc = BuildRichDocument();
    doc->SetFilePath("/scenes/rich.kxd");
    // GetClone returns a new element that the caller owns. It is typed as a general element, so
    // the cast below checks that a full document was made.
    std::unique_ptr<HostElement> clone(doc->GetClone());
    ASSERT_NE(clone, nullptr);
    auto* copy = dynamic_cast<Document*>(clone.get());
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(WriteDocumentText(*copy), WriteDocumentText(*doc));
    EXPECT_EQ(copy->GetFileName().GetString().ToUtf8(), "rich.kxd");
    EXPECT_EQ(copy->GetPath().GetString().ToUtf8(), "/scenes");
    EXPECT_EQ(copy->GetTime(), (HostTime{12, 25}));
    // Changing the copy leaves the original as it was.
    copy->SetTime(HostTime{3, 1});
    // Destroying an object in the copy shows that the two share no elements: the original must
    // still have its "Group".
    copy->GetFirstObject()->Destroy();
    EXPECT_EQ(doc->GetTime(), (HostTime{12, 25}));
    ASSERT_NE(doc->GetFirstObject(), nullptr);
    EXPECT_EQ(doc->GetFirstObject()->GetName().ToUtf8(), "Group");

    // A document never saved has no file: its copy has none either.
    Document unsaved;
    std::unique_ptr<HostElement> plain(unsaved.GetClone());
    ASSERT_NE(plain, nullptr);
    EXPECT_TRUE(plain->GetDocument()->GetFileName().IsEmpty());
}

namespace {

// A saver and a loader of ".tst" files: what the host hands them is recorded.
struct SaveCall {
    BaseContainer settings;
    std::string path;
    // A value that no real call passes, so a saver that was not reached can be told apart.
    Int32 flags = -1;
};
// The host makes the saver itself through the allocator, so the test has no pointer to it and the
// record lies outside the class.
SaveCall g_saveCall;
// What the next Save returns; the test sets it to try a failed save.
Int32 g_saveResult = 0;
class TestSaver final : public SceneSaverData {
public:
    bool Init(BaseContainer& settings) override
    {
        // An integer, a float and a bool as defaults. The save test overrides the last two and
        // leaves the first, so both kept and replaced values are seen.
        settings.SetInt32(1, 5);
        settings.SetFloat(2, 0.5);
        settings.SetBool(3, false);
        return true;
    }
    Int32 Save(BaseContainer& settings, const HostPath& path, HostDocument* doc, Int32 flags) override
    {
        (void)doc;
        g_saveCall = {settings, path.GetString().ToUtf8(), flags};
        return g_saveResult;
    }
};
// One entry for each time the loader is asked, with the number of bytes it was shown.
std::vector<Int32> g_identifiedSizes;
Int32 g_loadFlags = -1;
class TestLoader final : public SceneLoaderData {
public:
    bool Identify(const HostPath& file, const void* bytes, Int32 size) override
    {
        (void)file;
        g_identifiedSizes.push_back(size);
        // The length is tested first, because a file shorter than four bytes gives the comparison
        // too little to read.
        return size >= 4 && std::memcmp(bytes, "TST1", 4) == 0;
    }
    Int32 Load(const HostPath& file, HostDocument* doc, Int32 flags, HostThreadHandle* thread) override
    {
        (void)thread;
        g_loadFlags = flags;
        HostElement* o = Runtime().AllocElement(Onull);
        // The object is named after the file, so the test can see from the document that this
        // loader ran and which path it was given.
        o->SetName(file.GetFileName());
        doc->InsertObject(o->ToObject(), nullptr, nullptr);
        return 0;
    }
};
class TestFileType final : public FileTypeData {
public:
    // Goes by the ending alone, where the loader goes by the content. A file can therefore be of a
    // known type and still find no loader.
    bool Identify(const HostPath& file) override { return file.GetSuffix().ToUtf8() == "tst"; }
};

void RegisterTestFormats()
{
    PluginRegistration saver;
    saver.kind = PluginKind::SceneSaver;
    saver.id = 1900001;
    saver.name = HostString("Test Saver");
    saver.allocator = [] { return static_cast<PluginData*>(new TestSaver); };
    // Given in capitals, while the test saves to "out.Tst" and "out.tst": the suffix is matched
    // without regard to case.
    saver.suffix = HostString("TST");
    ASSERT_TRUE(Runtime().RegisterPlugin(saver));
    PluginRegistration loader;
    loader.kind = PluginKind::SceneLoader;
    loader.id = 1900002;
    loader.name = HostString("Test Loader");
    loader.allocator = [] { return static_cast<PluginData*>(new TestLoader); };
    ASSERT_TRUE(Runtime().RegisterPlugin(loader));
    PluginRegistration type;
    type.kind = PluginKind::FileType;
    type.id = 1900003;
    type.name = HostString("Test");
    type.allocator = [] { return static_cast<PluginData*>(new TestFileType); };
    ASSERT_TRUE(Runtime().RegisterPlugin(type));
}

} // namespace

TEST_F(Documents, ScenesSaveThroughTheSaverOfTheirSuffix)
{
    RegisterTestFormats();
    Document& doc = Runtime().ActiveDocument();
    Int32 result = -1;
    std::string error;
    // The saver's defaults with the given values over them: a whole number keeps a float a float.
    g_saveResult = 0;
    Runtime().SetNoUserInterface(true);
    // The given settings lie over the saver's own: 2 changes from 0.5 to 3.0, 3 from false to
    // true, 9 is new and 1 keeps its 5. The JSON number 3 is whole, yet the float default decides
    // the type.
    ASSERT_TRUE(SaveSceneFile(Runtime(), doc, "/tmp/out.Tst", R"({"2": 3, "3": true, "9": "x"})", result, error))
        << error;
    EXPECT_EQ(result, 0);
    EXPECT_EQ(g_saveCall.path, "/tmp/out.Tst");
    EXPECT_EQ(g_saveCall.flags, SCENESAVER_PROGRESS_ALLOWED);
    EXPECT_EQ(g_saveCall.settings.GetInt32(1), 5);
    EXPECT_EQ(g_saveCall.settings.Find(2)->GetType(), HostVariant::Type::Float);
    EXPECT_EQ(g_saveCall.settings.GetFloat(2), 3.0);
    EXPECT_TRUE(g_saveCall.settings.GetBool(3));
    EXPECT_EQ(g_saveCall.settings.GetString(9).ToUtf8(), "x");
    // Dialogs only with a user interface.
    Runtime().SetNoUserInterface(false);
    // An empty settings text means that none are given, so the saver gets its defaults. It is not
    // treated as broken JSON.
    ASSERT_TRUE(SaveSceneFile(Runtime(), doc, "/tmp/out.tst", "", result, error)) << error;
    EXPECT_EQ(g_saveCall.flags, SCENESAVER_PROGRESS_ALLOWED | SCENESAVER_DIALOGS_ALLOWED);

    // A result other than 0 is a failed save, whatever the saver wrote.
    g_saveResult = FILERESULT_CANCELLED;
    EXPECT_FALSE(SaveSceneFile(Runtime(), doc, "/tmp/out.tst", "", result, error));
    // The saver's own number is handed through next to the error text, so a caller can tell a
    // cancelled save from another failure.
    EXPECT_EQ(result, FILERESULT_CANCELLED);
    EXPECT_NE(error.find("-8"), std::string::npos) << error;
    // The reason is a part of the expected message. The cases cover a missing saver, settings that
    // can't be used, and the host's own format, which has no saver to give settings to.
    struct Bad {
        const char* path;
        const char* settings;
        const char* reason;
    };
    for (const Bad& b : {Bad{"/tmp/out.abc", "", "no scene saver writes .abc"},
                         Bad{"/tmp/out", "", "no scene saver"},
                         Bad{"/tmp/out.tst", "[1]", "no JSON object"},
                         Bad{"/tmp/out.tst", R"({"x": 1})", "no parameter id"},
                         Bad{"/tmp/out.tst", R"({"1": [1]})", "no bool, number or text"},
                         Bad{"/tmp/out.kxd", R"({"1": 1})", "takes no saver settings"}}) {
        // Emptied for each case, so a message left from the one before can't satisfy the search.
        error.clear();
        EXPECT_FALSE(SaveSceneFile(Runtime(), doc, b.path, b.settings, result, error)) << b.path << b.settings;
        EXPECT_NE(error.find(b.reason), std::string::npos) << error;
    }
}

TEST_F(Documents, ScenesOfOtherFormatsLoadThroughTheLoaderThatIdentifiesThem)
{
    RegisterTestFormats();
    auto dir = std::filesystem::temp_directory_path() / ("scenefiles-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const std::string good = (dir / "shot.tst").string(), other = (dir / "other.tst").string(),
                      unknown = (dir / "other.xyz").string();
    // The stream is a temporary that closes at the end of the statement, so the file is complete
    // before it is loaded. With 3004 bytes it is longer than what a loader is shown for
    // identifying.
    std::ofstream(good, std::ios::binary) << "TST1" << std::string(3000, 'x');
    std::ofstream(other, std::ios::binary) << "NOPE";
    std::ofstream(unknown, std::ios::binary) << "NOPE";

    Document doc;
    Int32 result = -1;
    std::string error;
    g_identifiedSizes.clear();
    ASSERT_TRUE(LoadSceneFile(Runtime(), doc, good, result, error)) << error;
    // The loader is asked once and sees the first 1024 bytes of the file, so a format has to be
    // recognisable by its beginning.
    EXPECT_EQ(g_identifiedSizes, (std::vector<Int32>{1024}));
    EXPECT_EQ(g_loadFlags, SCENELOAD_OBJECTS | SCENELOAD_MATERIALS);
    ASSERT_NE(doc.GetFirstObject(), nullptr);
    EXPECT_EQ(doc.GetFirstObject()->GetName().ToUtf8(), "shot.tst");
    EXPECT_EQ(doc.GetFileName().GetString().ToUtf8(), "shot.tst");

    Document none;
    EXPECT_FALSE(LoadSceneFile(Runtime(), none, other, result, error));
    // The file type knows the ending ".tst" and gives the message its name, "Test". The ".xyz"
    // file below is of no registered type, so its message does without one.
    EXPECT_NE(error.find("a Test file, which no scene loader identifies"), std::string::npos) << error;
    EXPECT_FALSE(LoadSceneFile(Runtime(), none, unknown, result, error));
    EXPECT_NE(error.find("no scene loader identifies the file"), std::string::npos) << error;
    EXPECT_FALSE(LoadSceneFile(Runtime(), none, (dir / "missing.tst").string(), result, error));
    EXPECT_NE(error.find("no such file"), std::string::npos) << error;
    // The three failed loads have left the document empty, so a caller can go on using it.
    EXPECT_EQ(none.GetFirstObject(), nullptr);
    std::filesystem::remove_all(dir);
}
