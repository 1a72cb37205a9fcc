/*
 * Checks the helpers that build, parse and number names, and those that search object trees,
 * lists, tags and node graphs. Each test sets up a few elements and compares the exact string or
 * pointer that comes back. The order in which elements are added is part of the input, because
 * renaming and searching both depend on which one stands first. Names built by MaterialUniqueName
 * are also fed back through ParseColonIndex, so the two formats must stay in step.
 */
#include "base/Names.h"

#include "support/HostDocumentFixture.h"

using namespace kxhost;

namespace {

class NamesTest : public HostDocumentFixture {};

HostMarker Marker(std::vector<unsigned char> bytes)
{
    return HostMarker(std::move(bytes));
}

} // namespace

TEST_F(NamesTest, MarkerBytesAsHex)
{
    EXPECT_EQ(UniqueIdHex(Marker({0x0a, 0x1b, 0xff, 0x00})), "0a1bff00");
    std::string text = "x";
    // Adds to the text, whereas BytesToHex replaces it or adds to it depending on its last
    // argument.
    AppendUniqueIdHex(text, Marker({0xc0}));
    EXPECT_EQ(text, "xc0");
    const unsigned char bytes[] = {0x12, 0xab};
    BytesToHex(text, bytes, 2, false);
    EXPECT_EQ(text, "12ab");
    // The count of 1 leaves out the second byte, so only 12 is added.
    BytesToHex(text, bytes, 1, true);
    EXPECT_EQ(text, "12ab12");
    // Every element's marker gives two digits per byte.
    Object* o = doc().AddObject(Onull, "O");
    EXPECT_EQ(UniqueIdHex(o->GetMarker()).size(), size_t(2 * o->GetMarker().GetSize()));
}

TEST_F(NamesTest, ObjectPathsFollowParentsAndGeneratorCaches)
{
    doc().SetFilePath("/shots/sh010.kxd");
    const std::string prefix = DocumentNamePrefix(&doc());
    // The directory is dropped while the extension stays, and a colon closes the prefix.
    EXPECT_EQ(prefix, "sh010.kxd:");
    Object* rig = doc().AddObject(Onull, "Rig");
    Object* arm = doc().AddObject(Onull, "Arm", rig);
    Object* hand = doc().AddObject(Opolygon, "Hand", arm);
    EXPECT_EQ(ObjectPathName(hand, prefix), "sh010.kxd:Rig.Arm.Hand");
    // A top-level object has no parents to list, so the name follows the prefix directly.
    EXPECT_EQ(ObjectPathName(rig, "IPR:"), "IPR:Rig");

    auto cache = std::make_unique<Object>(Onull);
    cache->SetName(HostString("Clones"));
    Object* clone = cache->AddChild(Opolygon, "Clone 1");
    // The cache now belongs to arm. The clone pointer stays usable because only ownership moves,
    // not the objects.
    arm->SetCache(std::move(cache));
    // The clone's own parents end at the cache root Clones. The path carries on through the object
    // holding the cache and puts the word Cache between the two.
    EXPECT_EQ(ObjectPathName(clone, prefix), "sh010.kxd:Rig.Arm.Cache.Clones.Clone 1");
}

TEST_F(NamesTest, MaterialNamesGetTheMarkerOnlyWhenTheNameIsShared)
{
    Material* a = doc().AddMaterial(Mmaterial, "Wood");
    Material* b = doc().AddMaterial(Mmaterial, "Wood");
    Material* c = doc().AddMaterial(Mmaterial, "Metal");
    // Kept as a string because it is compared again after a has been taken out of the document.
    const std::string hexA = UniqueIdHex(a->GetMarker());
    // The first of two equally named materials is marked too.
    EXPECT_EQ(MaterialUniqueName(a, 0, "doc:"), "doc:Wood{" + hexA + "}");
    // The marker comes before the index, and index 0 adds nothing, as the line above shows.
    EXPECT_EQ(MaterialUniqueName(b, 2, "doc:"), "doc:Wood{" + UniqueIdHex(b->GetMarker()) + "}@[2]");
    EXPECT_EQ(MaterialUniqueName(c, 0, "doc:"), "doc:Metal");
    EXPECT_EQ(MaterialUniqueName(c, 3, "IPR:"), "IPR:Metal@[3]");
    // With b renamed, a is the only Wood left and loses its marker. The name therefore follows the
    // present state of the document and can change without a itself being touched.
    b->SetName(HostString("Oak"));
    EXPECT_EQ(MaterialUniqueName(a, 0, "doc:"), "doc:Wood");

    // Outside a document there is nothing to compare with: marked.
    a->Remove();
    EXPECT_EQ(MaterialUniqueName(a, 0, "doc:"), "doc:Wood{" + hexA + "}");
    // Remove only unlinks the material, which is why it could still be named above; the test has
    // to free it.
    a->Destroy();

    EXPECT_EQ(ComposeMaterialName("diffuse", c, 0, "", "doc:"), "doc:Metal.diffuse");
    // The index belongs to the material and stands before the dot, while the fourth argument goes
    // in braces at the end.
    EXPECT_EQ(ComposeMaterialName("bump", c, 1, "uv", "doc:"), "doc:Metal@[1].bump{uv}");
    EXPECT_EQ(JoinNameWithIndex("doc:", "Light", 0), "doc:Light");
    EXPECT_EQ(JoinNameWithIndex("doc:", "Light", 4), "doc:Light@[4]");

    // A missing material is reported and the name still comes back.
    host().ClearConsole();
    // Clearing the console first makes sure that the assertion text found below comes from this
    // call.
    EXPECT_EQ(ComposeMaterialName("s", nullptr, 0, "", "doc:"), "doc:.s");
    EXPECT_NE(host().ConsoleText().find("Assertion failed"), std::string::npos);
}

TEST_F(NamesTest, ParseColonIndex)
{
    struct Case {
        const char* text;
        bool ok;
        const char* prefix;
        const char* name;
        Int32 index;
    };
    // The failing rows show how far the parser gets. For a:b@[3]x the prefix and name are already
    // written when the stray x is met, and only the index stays untouched; for x nothing is
    // written. A number too large for Int32 is held at 2147483647.
    const Case cases[] = {
        {"a:b@[3]", true, "a:", "b", 3},
        {"bc", true, "", "bc", 0},
        {"doc.kxd:Wood", true, "doc.kxd:", "Wood", 0},
        {"a:b@[3]x", false, "a:", "b", -9},
        {"x", false, "-", "-", -9},
        {"a:b@[-2]", true, "a:", "b", -2},
        {"a:b@[]", true, "a:", "b", 0},
        {"a:b@[99999999999]", true, "a:", "b", 2147483647},
        // No prefix: the index is still read.
        {"Box@[4]", true, "", "Box", 4},
        // A name holding a ':' of its own splits at the last one.
        {"doc.kxd:Box:1@[2]", true, "doc.kxd:Box:", "1", 2},
        {"a@[1]:b", true, "a@[1]:", "b", 0},
    };
    for (const Case& c : cases) {
        // These start values, like the -9 below, occur in no input, so an output the parser did
        // not write can be recognised.
        std::string prefix = "-", name = "-";
        Int32 index = -9;
        EXPECT_EQ(ParseColonIndex(c.text, prefix, name, index), c.ok) << c.text;
        EXPECT_EQ(prefix, c.prefix) << c.text;
        EXPECT_EQ(name, c.name) << c.text;
        EXPECT_EQ(index, c.index) << c.text;
    }
    // Names without the marker part come back whole.
    Material* m = doc().AddMaterial(Mmaterial, "Brushed Steel");
    std::string prefix, name;
    Int32 index = 0;
    // The name is not shared, so the text parsed here is sh010.kxd:Brushed Steel@[7], with no
    // marker in it.
    ASSERT_TRUE(ParseColonIndex(MaterialUniqueName(m, 7, "sh010.kxd:"), prefix, name, index));
    EXPECT_EQ(prefix, "sh010.kxd:");
    EXPECT_EQ(name, "Brushed Steel");
    EXPECT_EQ(index, 7);
}

TEST_F(NamesTest, IncrementNameSuffix)
{
    struct Case {
        const char* name;
        const char* suffix;
        const char* result;
    };
    // Digits at the end are counted up and lose their leading zeros, so 007 becomes 8, but 099
    // becomes 100. Without such digits the suffix is added. A name made of digits alone counts as
    // having none: 123 gives 123.1, not 124. The last case carries a long run of nines into one
    // more digit.
    for (const Case& c : {Case{"Light.007", ".1", "Light.8"}, Case{"Cube9", ".1", "Cube10"},
                          Case{"Cube", ".1", "Cube.1"}, Case{"", ".1", ".1"}, Case{"123", ".1", "123.1"},
                          Case{"Pass 9", " 1", "Pass 10"}, Case{"Pass", " 1", "Pass 1"},
                          Case{"Cube.099", ".1", "Cube.100"},
                          Case{"Cube99999999999999999999", ".1", "Cube100000000000000000000"}})
        EXPECT_EQ(IncrementNameSuffix(c.name, c.suffix), c.result) << c.name;
}

TEST_F(NamesTest, UniqueNamesRenumberOnlyTheLaterElements)
{
    Object* first = doc().AddObject(Onull, "Cube");
    Object* group = doc().AddObject(Onull, "Group");
    Object* nested = doc().AddObject(Onull, "Cube", group);
    Object* taken = doc().AddObject(Onull, "Cube.1");

    // The first bearer keeps its name even though a later element has it too.
    MakeNameUnique(first, doc().GetFirstObject(), true);
    EXPECT_EQ(first->GetName().ToUtf8(), "Cube");
    // Cube is held by an earlier element and Cube.1 by a later one, so the first free name is
    // Cube.2. A nested object competes with the top level.
    MakeNameUnique(nested, doc().GetFirstObject(), true);
    EXPECT_EQ(nested->GetName().ToUtf8(), "Cube.2");
    EXPECT_EQ(taken->GetName().ToUtf8(), "Cube.1");
    // Without siblings only the subtree of the start is searched.
    Object* other = doc().AddObject(Onull, "Group");
    // The start itself is part of the search: group is called Group, which forces the new name.
    MakeNameUnique(other, group, false);
    EXPECT_EQ(other->GetName().ToUtf8(), "Group.1");

    std::set<std::string> set = {"Pass", "Pass.1", "Pass.2"};
    std::string name = "Pass";
    EXPECT_TRUE(MakeNameUniqueInSet(name, set));
    // Pass.1 and Pass.2 are tried and found taken before Pass.3 fits.
    EXPECT_EQ(name, "Pass.3");
    name = "Fresh";
    EXPECT_TRUE(MakeNameUniqueInSet(name, set));
    EXPECT_EQ(name, "Fresh");
    std::set<std::string> full = {"A"};
    for (int i = 1; i <= 200; ++i)
        full.insert("A." + std::to_string(i));
    name = "A";
    // The number of attempts is limited. Callers must look at the result, because the name left
    // behind here is itself in the set.
    EXPECT_FALSE(MakeNameUniqueInSet(name, full));
    EXPECT_EQ(name, "A.128"); // the last candidate, untested
}

TEST_F(NamesTest, UniqueAmongAllRenamesTheElementWhereverItStands)
{
    // Stands before its namesakes, the position in which MakeNameUnique would leave the name
    // alone.
    Object* first = doc().AddObject(Onull, "Cam");
    Object* group = doc().AddObject(Onull, "Group");
    doc().AddObject(Onull, "Cam", group);
    doc().AddObject(Onull, "Cam.1", group);
    Object* last = doc().AddObject(Onull, "Solo");

    // The first bearer is renamed too, past a later nested one and a taken suffix.
    MakeNameUniqueAmongAll(first, doc().GetFirstObject());
    EXPECT_EQ(first->GetName().ToUtf8(), "Cam.2");
    // An element alone with its name keeps it.
    MakeNameUniqueAmongAll(last, doc().GetFirstObject());
    EXPECT_EQ(last->GetName().ToUtf8(), "Solo");
}

TEST_F(NamesTest, SearchesOverTreesAndLists)
{
    Object* a = doc().AddObject(Onull, "A");
    Object* a1 = doc().AddObject(Opolygon, "A1", a);
    Object* a11 = doc().AddObject(Olight, "A11", a1);
    Object* b = doc().AddObject(Olight, "B");
    Object* c = doc().AddObject(Ocamera, "C");

    // The search goes down before it goes on: A11, two levels below A, is met before the top-level
    // light B.
    EXPECT_EQ(FindNodeOfType(doc().GetFirstObject(), Olight), a11);
    EXPECT_EQ(FindNodeOfType(doc().GetFirstObject(), Ocamera), c);
    EXPECT_EQ(FindNodeOfType(doc().GetFirstObject(), Ospline), nullptr);
    // A null start is allowed and finds nothing.
    EXPECT_EQ(FindNodeOfType(nullptr, Olight), nullptr);

    std::vector<std::string> visited;
    auto record = [&visited](HostElement* e) {
        visited.push_back(e->GetName().ToUtf8());
        // Never reports a match, so the search runs to its end and the list shows the full order
        // of visits.
        return false;
    };
    FindNodeIf(a, record, true, true);
    // With both flags set, everything below the start comes before the start itself, and its later
    // siblings follow. Below it, A1 still comes before its own child A11.
    EXPECT_EQ(visited, (std::vector<std::string>{"A1", "A11", "A", "B", "C"}));
    visited.clear();
    FindNodeIf(a, record, false, false);
    // With both flags off, the start comes first and the siblings B and C are left out.
    EXPECT_EQ(visited, (std::vector<std::string>{"A", "A1", "A11"}));

    // A match before the start wins over one after it.
    Object* light0 = doc().AddObject(Olight, "L0");
    Object* mid = doc().AddObject(Onull, "Mid");
    doc().AddObject(Olight, "L1");
    // B is also a light before Mid, but L0 is nearer and wins.
    EXPECT_EQ(FindInList(mid, Olight), light0);
    // Only the list itself is searched; the light A11 below A is not considered.
    EXPECT_EQ(FindInList(a, Olight), b);
    // The start counts as a candidate too.
    EXPECT_EQ(FindInList(c, Ocamera), c);
    EXPECT_EQ(FindInList(nullptr, Olight), nullptr);
}

TEST_F(NamesTest, TagIndices)
{
    Object* o = doc().AddObject(Opolygon, "O");
    Tag* sel0 = o->AddTag(Tpolygonselection);
    Tag* tex0 = o->AddTag(Ttexture);
    Tag* sel1 = o->AddTag(Tpolygonselection);
    Tag* tex1 = o->AddTag(Ttexture);
    EXPECT_EQ(TagIndexOf(o, sel0, true), 0);
    EXPECT_EQ(TagIndexOf(o, tex0, true), 0);
    // With true, only tags of the same type are counted, so this is selection tag 1 although it
    // stands third. With false, all tags count, and the last one gets 3.
    EXPECT_EQ(TagIndexOf(o, sel1, true), 1);
    EXPECT_EQ(TagIndexOf(o, tex1, false), 3);
    Object* other = doc().AddObject(Opolygon, "Other");
    // A tag that is not on the object gives -1.
    EXPECT_EQ(TagIndexOf(other, tex1, false), -1);
}

TEST_F(NamesTest, PortConnectionsThroughGroups)
{
    RegisterType(PluginKind::GraphNode, 1036227);
    NodeGraph graph;
    GraphNode* shader = graph.AddNode(1036227, "Shader");
    GraphPort* input = shader->AddInPort(2001);
    GraphPort* unfed = shader->AddInPort(2002);
    GraphNode* outer = graph.AddNode(GVgroup, "Outer");
    GraphPort* outerOut = outer->AddOutPort(1);
    GraphNode* inner = outer->AddChild(GVgroup, "Inner");
    GraphPort* innerOut = inner->AddOutPort(1);
    GraphNode* texture = inner->AddChild(GVbase, "Texture");
    GraphPort* textureOut = texture->AddOutPort(5);
    // The chain runs backwards from the shader: input 2001 takes from outerOut, that from
    // innerOut, and that from the texture's port.
    input->SetSource(outerOut);
    outerOut->SetSource(innerOut);
    innerOut->SetSource(textureOut);

    HostGraphNode* node = nullptr;
    HostGraphPort* port = nullptr;
    // Goes one step and stops at the group, whereas FollowPortConnection passes through both
    // groups to the node that really supplies the value.
    ASSERT_TRUE(GetPortConnection(input, node, port));
    EXPECT_EQ(node, outer);
    ASSERT_TRUE(FollowPortConnection(input, node, port));
    EXPECT_EQ(node, texture);
    EXPECT_EQ(port, textureOut);
    EXPECT_FALSE(FollowPortConnection(unfed, node, port));
    EXPECT_FALSE(GetPortConnection(nullptr, node, port));

    EXPECT_TRUE(GraphNodeHasConnections(shader));
    EXPECT_FALSE(GraphNodeHasConnections(texture)); // no input ports
    EXPECT_TRUE(IsShaderNodePortFed(shader, DescriptionId(2001)));
    EXPECT_FALSE(IsShaderNodePortFed(shader, DescriptionId(2002)));
    // A node without that input port gives false.
    EXPECT_FALSE(IsShaderNodePortFed(outer, DescriptionId(2001)));

    // A group that passes on to nothing feeds nothing.
    innerOut->SetSource(nullptr);
    EXPECT_FALSE(FollowPortConnection(input, node, port));
    // Groups wired into a loop end the search.
    innerOut->SetSource(outerOut);
    // innerOut and outerOut now name each other as source, so following them would never end
    // without a stop.
    EXPECT_FALSE(FollowPortConnection(input, node, port));
    // Opens the loop again before the graph goes out of scope.
    innerOut->SetSource(nullptr);
}
