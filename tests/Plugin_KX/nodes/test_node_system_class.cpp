// The node system class: colour-with-alpha variants refused and replaced by colour, every other
// variant supported as it is, SupportsImpl answered by the base class, one class for every request.
#include "PublishedDeclarations.h"

#include "nodes/NNodeSystemClass.h"

namespace {

namespace ifc = zentor::interfaces;

// Each call goes through CallMethodAs into an object made from the declared class, so the tests
// see the method tables the class was built with and not the component's functions directly. The
// first test asks for support and substitutes of variants, the second compares the class's table
// with that of the base class, and the third puts the component on top of a recording base to see
// where SupportsImpl ends up.
class NodeSystemClassTest : public PublishedDeclarationsTest {
protected:
    static zentor::Result<bool> Supports(zentor::Object& object, const std::vector<zentor::Id>& ids)
    {
        return zentor::CallMethodAs<ifc::SupportsVariantFn>(object, ifc::kNodeSystemClass, ifc::kSupportsVariant, ids);
    }
    // An empty id in the result means that the variant needs no substitute; it is not an error.
    static zentor::Result<zentor::Id> Substitute(zentor::Object& object, const std::vector<zentor::Id>& ids)
    {
        return zentor::CallMethodAs<ifc::SubstituteVariantFn>(object, ifc::kNodeSystemClass, ifc::kSubstituteVariant,
                                                              ids);
    }
};

// A base whose SupportsImpl tells which implementation it was asked about and with which context.
const void* g_baseContextSeen = nullptr;
// Gives three distinct results, true for "known", an error for "refused" and false for other ids,
// so that a component which answered by itself or swallowed the error could not reproduce them.
zentor::Result<bool> RecordingSupportsImpl(zentor::Object&, const void* context, const zentor::Id& implementation)
{
    g_baseContextSeen = context;
    if (implementation.GetString() == "refused")
        return ZENTOR_ERROR(IllegalArgument, "@refused by the base");
    return implementation.GetString() == "known";
}

// Fills just the SupportsImpl slot, function and context as a pair. A component added later that
// forwards to this slot must pass on this context and not its own.
bool FillRecordingBase(zentor::ClassTables& tables, const void* context, void*)
{
    tables.Require(zentor::Id(ifc::kNodeSystemClass), ifc::kNodeSystemClassMethodCount)
        .methods[ifc::kSupportsImpl] = {zentor::ToMethod(&RecordingSupportsImpl), context};
    return true;
}

} // namespace

TEST_F(NodeSystemClassTest, ColourWithAlphaIsReplacedByColourAndEverythingElseIsKept)
{
    zentor::ClassRef cls = GetNodeSystemClassDeclaration();
    ASSERT_FALSE(cls->IsNull());
    EXPECT_EQ(cls->GetId().GetString(), "lorvane4kx.class.nodesystemclass");
    zentor::Result<zentor::ObjectRef> object = cls->Create();
    ASSERT_TRUE(object.IsOk()) << object.GetError().ToString();

    // The col<4> id made from its own text storage, not the type table's.
    const std::string colorA = std::string("zentor.parametrictype.") + "col<4,float>";
    struct Case {
        std::vector<zentor::Id> ids;
        bool supported;
        std::string substitute;
    };
    // The last id of the list decides. {zentor.a, kColor, colorA} ends in colour with alpha and is
    // replaced by kColor, while {kColorA, kVector} is kept because the alpha type is not last. The
    // id ending in "x" shows that the whole text is compared and not a prefix, and an empty list
    // counts as supported.
    const Case cases[] = {
        {{zentor::Id(zentor::types::kColor)}, true, ""},
        {{zentor::Id(zentor::types::kColorA)}, false, zentor::types::kColor},
        {{zentor::Id("zentor.a"), zentor::Id(zentor::types::kColor), zentor::Id(colorA)}, false, zentor::types::kColor},
        {{zentor::Id(colorA).Intern()}, false, zentor::types::kColor},
        {{zentor::Id(zentor::types::kColorA), zentor::Id(zentor::types::kVector)}, true, ""},
        {{zentor::Id("zentor.parametrictype.col<4,float>x")}, true, ""},
        {{}, true, ""},
    };
    for (const Case& c : cases) {
        // Calling back() on an empty vector is undefined, so the empty case gets a label of its
        // own for the failure messages.
        const std::string last = c.ids.empty() ? "(none)" : c.ids.back().GetString();
        zentor::Result<bool> supported = Supports(**object, c.ids);
        ASSERT_TRUE(supported.IsOk()) << last;
        EXPECT_EQ(*supported, c.supported) << last;
        zentor::Result<zentor::Id> substitute = Substitute(**object, c.ids);
        ASSERT_TRUE(substitute.IsOk()) << last;
        EXPECT_EQ(substitute->GetString(), c.substitute) << last;
    }
}

TEST_F(NodeSystemClassTest, TheClassIsMadeOnceAndKeepsTheBaseClassesOtherMethods)
{
    zentor::ClassRef cls = GetNodeSystemClassDeclaration();
    ASSERT_FALSE(cls->IsNull());
    EXPECT_EQ(GetNodeSystemClassDeclaration(), cls);
    // The host must hand out the same class object under this id, not a second build of it.
    EXPECT_EQ(Host().FindClass(zentor::Id(kNodeSystemClassId)), cls);
    EXPECT_TRUE(cls->HasComponent(zentor::Id(zentor::kBaseNodeSystemClassId)));
    EXPECT_TRUE(cls->HasComponent(zentor::Id(kNodeSystemClassId)));

    zentor::ClassRef base = Host().FindClass(zentor::Id(zentor::kBaseNodeSystemClassId));
    ASSERT_FALSE(base->IsNull());
    const zentor::InterfaceTable* own = cls->GetTables().Find(zentor::Id(ifc::kNodeSystemClass));
    const zentor::InterfaceTable* inherited = base->GetTables().Find(zentor::Id(ifc::kNodeSystemClass));
    ASSERT_TRUE(own && inherited);
    // A slot counts as overridden when its function pointer differs from the base's. The three
    // named slots must differ and the others must be equal, so a lost override or an accidental
    // one shows up by its index.
    for (size_t i = 0; i < ifc::kNodeSystemClassMethodCount; ++i) {
        const bool overridden = i == ifc::kSupportsImpl || i == ifc::kSupportsVariant || i == ifc::kSubstituteVariant;
        EXPECT_EQ(own->methods[i].function != inherited->methods[i].function, overridden) << i;
    }
    zentor::Result<zentor::ObjectRef> object = cls->Create();
    ASSERT_TRUE(object.IsOk());
    // The slot is overridden, yet the answer still comes from the base class, which accepts this
    // arbitrary id.
    zentor::Result<bool> impl = zentor::CallMethodAs<ifc::SupportsImplFn>(**object, ifc::kNodeSystemClass,
                                                                         ifc::kSupportsImpl, zentor::Id("any"));
    ASSERT_TRUE(impl.IsOk());
    EXPECT_TRUE(*impl);
}

TEST_F(NodeSystemClassTest, SupportsImplIsAnsweredByTheTablesBeforeTheComponent)
{
    zentor::ComponentDeclaration recordingBase;
    recordingBase.id = zentor::Id("test.recordingbase");
    recordingBase.interfaces = {zentor::Id(ifc::kNodeSystemClass)};
    recordingBase.fillMethodTable = &FillRecordingBase;
    const zentor::ComponentDeclaration* component = Host().FindComponent(zentor::Id(kNodeSystemClassId));
    ASSERT_NE(component, nullptr);

    zentor::ClassBuilder builder{zentor::Id("test.recordingclass")};
    // The order matters: the component takes over the SupportsImpl entry that is in the tables
    // when it is added, so the recording base has to come first.
    ASSERT_TRUE(builder.AddComponent(recordingBase).IsOk());
    ASSERT_TRUE(builder.AddComponent(*component).IsOk());
    zentor::Result<zentor::ClassRef> cls = builder.Finalize();
    ASSERT_TRUE(cls.IsOk()) << cls.GetError().ToString();
    zentor::Result<zentor::ObjectRef> object = (*cls)->Create();
    ASSERT_TRUE(object.IsOk());

    auto supportsImpl = [&](const char* id) {
        return zentor::CallMethodAs<ifc::SupportsImplFn>(**object, ifc::kNodeSystemClass, ifc::kSupportsImpl,
                                                         zentor::Id(id));
    };
    // The variable is global, so it is cleared to keep an earlier value from passing for the
    // context of the call below.
    g_baseContextSeen = nullptr;
    zentor::Result<bool> known = supportsImpl("known");
    ASSERT_TRUE(known.IsOk());
    EXPECT_TRUE(*known);
    // The base function must receive the context of its own component, not that of the component
    // which forwards the call.
    EXPECT_EQ(g_baseContextSeen, (*cls)->GetComponentContext(recordingBase.id));
    zentor::Result<bool> other = supportsImpl("other");
    ASSERT_TRUE(other.IsOk());
    EXPECT_FALSE(*other);
    zentor::Result<bool> refused = supportsImpl("refused");
    ASSERT_TRUE(refused.IsError());
    // The error passes through instead of turning into false. Its text was given as "@refused by
    // the base" and GetMessage returns it without the "@".
    EXPECT_EQ(refused.GetError().GetMessage(), "refused by the base");

    // Without the node system class interface before it, the component cannot take part.
    zentor::ClassBuilder lone{zentor::Id("test.lone")};
    ASSERT_TRUE(lone.AddComponent(*component).IsOk());
    zentor::Result<zentor::ClassRef> built = lone.Finalize();
    EXPECT_TRUE(built.IsOk());
}
