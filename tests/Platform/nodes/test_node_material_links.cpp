// Node-material links: element references stored in node ports, their resolution from a
// material's document (or the host's active one), and the material that owns a graph.
#include "GraphTestSupport.h"

#include "kxhost/document.h"
#include "kxhost/runtime.h"
#include "kxhost/graphtest.h"

#include <gtest/gtest.h>
#include <kx/host.h>

#include <memory>

using namespace zentor;
using namespace graphtest;

namespace {

// The references are made and resolved under this one id. A call that passes another id, such as
// "test.links.other", finds no graph of that space in the material and fails.
constexpr const char* kSpace = "test.links.space";

// Reports success and leaves the graph alone, so the registered space adds no nodes of its own and
// each test decides what a graph holds.
Result<void> EmptyGraph(const GraphModelRef&)
{
    return {};
}

} // namespace

TEST(NodeMaterialLinks, ReferenceMadeForAnElementResolvesBackToIt)
{
    // Declared before the document and therefore destroyed after it, so the registration object
    // outlives the materials whose graphs use the space.
    SpaceRegistration space(kSpace, &EmptyGraph);
    kxhost::Document doc;
    std::string error;
    kxhost::Material* material = kxtest::AddNodeMaterial(doc, "node material", kSpace, &error);
    ASSERT_NE(material, nullptr) << error;
    // A plain material without a node graph. It can be the target of a link, but it cannot be the
    // material a reference is made for, which the error checks below rely on.
    kxhost::Material* other = doc.AddMaterial(Mmaterial, "plain");
    kxhost::Object* light = doc.AddObject(Olight, "light");
    ASSERT_NE(light, nullptr);

    // The first argument supplies the graph the reference is made for, the last one the element it
    // names. The two need not be the same kind of element.
    Data toLight = Ok(Host()->MaterialMakeElementReference(material, Id(kSpace), light));
    const ObjectLink* link = toLight.GetPtr<ObjectLink>();
    ASSERT_NE(link, nullptr);
    EXPECT_FALSE(link->elementId.empty());
    EXPECT_EQ(Host()->ResolveNodeSpaceObjectLink(material, Id(kSpace), *link, false), light);
    // The search may start from the document itself as well as from a material in it, and both
    // give the same element.
    EXPECT_EQ(Host()->ResolveNodeSpaceObjectLink(&doc, Id(kSpace), *link, false), light);
    // The material form answers materials only.
    EXPECT_EQ(Host()->ResolveNodeMaterialLink(material, Id(kSpace), *link, false), nullptr);
    Data toOther = Ok(Host()->MaterialMakeElementReference(material, Id(kSpace), other));
    EXPECT_EQ(Host()->ResolveNodeMaterialLink(material, Id(kSpace), *toOther.GetPtr<ObjectLink>(), false), other);

    // Links that name nothing.
    for (const char* text : {"", "zz", "abc", "00000000000000000000000000000001"})
        EXPECT_EQ(Host()->ResolveNodeSpaceObjectLink(material, Id(kSpace), ObjectLink{text}, true), nullptr) << text;
    // The link is a good one here, so the null result comes from the missing starting element
    // alone.
    EXPECT_EQ(Host()->ResolveNodeSpaceObjectLink(nullptr, Id(kSpace), *link, false), nullptr);

    // No reference without a graph of the space, an element or a document around the element.
    EXPECT_TRUE(Host()->MaterialMakeElementReference(other, Id(kSpace), light).IsError());
    EXPECT_TRUE(Host()->MaterialMakeElementReference(material, Id("test.links.other"), light).IsError());
    EXPECT_TRUE(Host()->MaterialMakeElementReference(material, Id(kSpace), nullptr).IsError());
    // Built on the stack and added to no document, so there is no document around it for a link to
    // refer to.
    kxhost::Material loose(Mmaterial);
    EXPECT_TRUE(Host()->MaterialMakeElementReference(material, Id(kSpace), &loose).IsError());
}

TEST(NodeMaterialLinks, AnyDocumentAlsoAsksTheActiveDocument)
{
    SpaceRegistration space(kSpace, &EmptyGraph);
    auto active = std::make_unique<kxhost::Document>();
    std::string error;
    kxhost::Material* owner = kxtest::AddNodeMaterial(*active, "original", kSpace, &error);
    ASSERT_NE(owner, nullptr) << error;
    // This raw pointer stays valid when the document is handed to the runtime below, because
    // moving the unique_ptr transfers ownership and leaves the document at its address.
    kxhost::Object* original = active->AddObject(Onull, "original");
    const Data stored = Ok(Host()->MaterialMakeElementReference(owner, Id(kSpace), original));
    ASSERT_NE(stored.GetPtr<ObjectLink>(), nullptr);
    const ObjectLink link = *stored.GetPtr<ObjectLink>();
    kxhost::Runtime().SetActiveDocument(std::move(active));

    kxhost::Document copy; // a preview copy links the elements of the document it came from
    kxhost::Material* material = kxtest::AddNodeMaterial(copy, "copy", kSpace, &error);
    ASSERT_NE(material, nullptr) << error;
    // The last argument decides the scope. With false the search stays in the material's own
    // document, which lacks the element; with true it goes on to the active document and finds the
    // original.
    EXPECT_EQ(Host()->ResolveNodeSpaceObjectLink(material, Id(kSpace), link, false), nullptr);
    EXPECT_EQ(Host()->ResolveNodeSpaceObjectLink(material, Id(kSpace), link, true), original);
    // The active document is state of the shared runtime, so it is cleared before the next test.
    // The raw pointers into that document are not used after this.
    kxhost::Runtime().SetActiveDocument(nullptr);
}

TEST(NodeMaterialLinks, GraphOwnerIsTheMaterialOfThatDocument)
{
    SpaceRegistration space(kSpace, &EmptyGraph);
    kxhost::Document doc, elsewhere;
    std::string error;
    // Put ahead of the node materials so that the owner search has to pass over a material that
    // has no graph.
    doc.AddMaterial(Mmaterial, "plain first");
    kxhost::Material* first = kxtest::AddNodeMaterial(doc, "first", kSpace, &error);
    kxhost::Material* second = kxtest::AddNodeMaterial(doc, "second", kSpace, &error);
    ASSERT_NE(second, nullptr) << error;
    GraphModelRef graph = Host()->MaterialGetNodeGraph(second, Id(kSpace));
    EXPECT_EQ(Host()->FindNodeGraphMaterial(graph, &doc), second);
    EXPECT_EQ(Host()->FindNodeGraphMaterial(Host()->MaterialGetNodeGraph(first, Id(kSpace)), &doc), first);
    EXPECT_EQ(Host()->FindNodeGraphMaterial(graph, &elsewhere), nullptr);
    // A graph created straight from the node system belongs to no material, so even a valid graph
    // and document give null.
    EXPECT_EQ(Host()->FindNodeGraphMaterial(Ok(Host()->CreateGraph(space.nodeSystem)), &doc), nullptr);
    EXPECT_EQ(Host()->FindNodeGraphMaterial(nullptr, &doc), nullptr);
    EXPECT_EQ(Host()->FindNodeGraphMaterial(graph, nullptr), nullptr);
}

TEST(NodeMaterialLinks, ACopyThroughATranslatorLinksWhatWasCopiedWithIt)
{
    SpaceRegistration space(kSpace, &EmptyGraph);
    kxhost::Document doc;
    std::string error;
    kxhost::Material* source = kxtest::AddNodeMaterial(doc, "source", kSpace, &error);
    ASSERT_NE(source, nullptr) << error;
    kxhost::Object* light = doc.AddObject(Olight, "light");
    GraphModelRef graph = Host()->MaterialGetNodeGraph(source, Id(kSpace));
    ASSERT_TRUE(graph);
    auto linkTemplate = Template("test.links.ref", {Port("self", types::kObjectLink), Port("lamp", types::kObjectLink)},
                                 {Port("out", "float")});
    GraphNode node = Ok(graph->AddChild(graph->GetRoot(), Id("ref"), linkTemplate));
    // The port "self" links the material that holds the graph, while "lamp" below links an element
    // outside it. Only the first target takes part in the copy, so the two ports show both
    // outcomes of translation.
    Ok(PortOf(node, "<", {"self"}).SetValue(Id(graphattr::kConstant),
                                            Ok(Host()->MaterialMakeElementReference(source, Id(kSpace), source))));
    Ok(PortOf(node, "<", {"lamp"}).SetValue(Id(graphattr::kConstant),
                                            Ok(Host()->MaterialMakeElementReference(source, Id(kSpace), light))));

    // A preview copy: cloned without a translator, then copied into another document's material
    // through one.
    std::unique_ptr<HostElement> clone(source->GetClone(COPYFLAG_PRIVATE, nullptr));
    ASSERT_NE(clone, nullptr);
    kxhost::Document preview;
    kxhost::Material* target = kxtest::AddNodeMaterial(preview, "preview", kSpace, &error);
    ASSERT_NE(target, nullptr) << error;
    kx::AttachHost(kxhost::Runtime().Table());
    HostAliasTranslator* translator = HostAliasTranslator::Alloc();
    ASSERT_NE(translator, nullptr);
    // The order matters: Init names the source document, CopyTo passes the translator along with
    // the copy, and Translate then redirects links to what was copied. Without the last step the
    // "self" link would not be expected to name the target.
    ASSERT_TRUE(translator->Init(&doc));
    ASSERT_TRUE(clone->CopyTo(target, COPYFLAG_PRIVATE, translator));
    ASSERT_TRUE(translator->Translate());
    // Paired with Alloc above; the translator is released through its own Free and not with
    // delete.
    HostAliasTranslator::Free(translator);

    auto linkOf = [](kxhost::Material* m, const char* port) {
        GraphModelRef g = Host()->MaterialGetNodeGraph(m, Id(kSpace));
        EXPECT_TRUE(g);
        // A lambda that returns a value cannot use the ASSERT macros, which return void, so it
        // records the failure and leaves with an empty link.
        if (!g)
            return ObjectLink{};
        const Data value = Ok(PortOf(Child(g->GetRoot(), "ref"), "<", {port}).GetValue(Id(graphattr::kConstant)));
        const ObjectLink* link = value.GetPtr<ObjectLink>();
        EXPECT_NE(link, nullptr) << port;
        // Returned by value because the pointer comes from the local Data, which ends with this
        // call.
        return link ? *link : ObjectLink{};
    };
    // The link to the copied material names the copy; the light, not copied, is still the
    // original's, found through the active document only.
    EXPECT_EQ(Host()->ResolveNodeSpaceObjectLink(target, Id(kSpace), linkOf(target, "self"), false), target);
    EXPECT_EQ(Host()->ResolveNodeSpaceObjectLink(target, Id(kSpace), linkOf(target, "lamp"), false), nullptr);
    // The stored link itself is unchanged by the copy, so the null result above comes from where
    // the search looked and not from a lost link.
    EXPECT_EQ(linkOf(target, "lamp"), linkOf(source, "lamp"));
    // The source keeps its own links.
    EXPECT_EQ(Host()->ResolveNodeSpaceObjectLink(source, Id(kSpace), linkOf(source, "self"), false), source);
    EXPECT_EQ(Host()->ResolveNodeSpaceObjectLink(source, Id(kSpace), linkOf(source, "lamp"), false), light);
}
