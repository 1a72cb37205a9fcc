// Classes built from components, objects, registrations, description definitions and the SDK
// side of graphs (handles, lazy templates, transactions, subscriptions).
#include <gtest/gtest.h>

#include <kx/nodes.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

namespace {

using namespace zentor;
namespace ifc = zentor::interfaces;

// Each id is used both in a component's declaration and in the later lookups of its context and
// data, so the two sides must stay the same.
constexpr const char* kBaseComponent = "test.component.base";
constexpr const char* kOverrideComponent = "test.component.override";

// --- A base component that implements the object and node-system-class interfaces ---

struct BaseData {
    // Raised by BaseSupportsImpl and printed by BaseToString, which makes it visible whether a
    // call reached the base with the right object data. No constructor sets it; it relies on the
    // object's data being zero-filled.
    Int32 supportsCalls;
};

// The context identifies the component within one class, so the same function finds the right data
// in base and derived objects. The result can be null, and both callers check for it.
BaseData* BaseOf(Object& self, const void* context)
{
    return static_cast<BaseData*>(self.GetComponentData(context));
}

// Counts before it compares, so a rejected id counts as well: asking for "test.impl.base" and then
// "test.impl.other" gives true, false and a count of 2.
Result<bool> BaseSupportsImpl(Object& self, const void* context, const Id& implementationId)
{
    BaseData* data = BaseOf(self, context);
    if (!data)
        return ZENTOR_ERROR(IllegalState, "@Base component data not found");
    ++data->supportsCalls;
    return implementationId == Id("test.impl.base");
}

// Accepts every list, which makes a call that lands here easy to tell from the override, as that
// one refuses a list ending in types::kColorA.
Result<bool> BaseSupportsVariant(Object&, const void*, const std::vector<Id>&)
{
    return true;
}

// A fixed id that differs from both answers of the override, types::kColor and the empty id, so a
// call reaching the wrong entry would show.
Result<Id> BaseSubstituteVariant(Object&, const void*, const std::vector<Id>&)
{
    return Id("test.base.substitute");
}

// The override leaves this entry alone, so its address serves to check that an inherited entry is
// kept in the derived class.
Result<void> BaseCreateNodeSystem(Object&, const void*)
{
    return {};
}

// Prints -1 where the data is missing, since a text is wanted here and not an error. After two
// support calls the result is "base object 2".
Result<std::string> BaseToString(Object& self, const void* context)
{
    BaseData* data = BaseOf(self, context);
    return "base object " + std::to_string(data ? data->supportsCalls : -1);
}

// Looks up both tables before writing to either, so a missing interface fails the filler with no
// entry changed. Each entry stores the context beside the function; the call passes it back, and
// BaseOf needs it to find the data.
bool FillBase(ClassTables& tables, const void* context, void*)
{
    InterfaceTable* object = tables.Find(Id(ifc::kObject));
    InterfaceTable* nodeSystem = tables.Find(Id(ifc::kNodeSystemClass));
    if (!object || !nodeSystem)
        return false;
    object->methods[ifc::kToString] = {ToMethod(&BaseToString), context};
    nodeSystem->methods[ifc::kCreateNodeSystem] = {ToMethod(&BaseCreateNodeSystem), context};
    nodeSystem->methods[ifc::kSupportsImpl] = {ToMethod(&BaseSupportsImpl), context};
    nodeSystem->methods[ifc::kSupportsVariant] = {ToMethod(&BaseSupportsVariant), context};
    nodeSystem->methods[ifc::kSubstituteVariant] = {ToMethod(&BaseSubstituteVariant), context};
    return true;
}

// Declares no construct, copy or destruct function. BaseData is a plain integer, so zero-filling
// and a bytewise copy are enough for it; a member that owns memory would need all three, as in
// NameComponent.
ComponentDeclaration BaseComponent()
{
    ComponentDeclaration d;
    d.id = Id(kBaseComponent);
    d.interfaces = {Id(ifc::kObject), Id(ifc::kNodeSystemClass)};
    d.dataSize = sizeof(BaseData);
    d.dataAlignment = alignof(BaseData);
    d.fillMethodTable = &FillBase;
    return d;
}

// --- A component that keeps the tables before it and overrides three entries ---

struct TablesBefore {
    // The array lengths are the interface method counts, and FillOverride compares the tables with
    // the same constants before it copies into these arrays.
    MethodEntry object[ifc::kObjectMethodCount];
    MethodEntry nodeSystem[ifc::kNodeSystemClassMethodCount];
};

// Reads storage that belongs to the class, not to the object, so all instances of a class share
// one saved set of tables. It is written while the class is built and handed out here as const.
const TablesBefore* Before(Object& self, const void* context)
{
    return static_cast<const TablesBefore*>(self.GetClass().GetComponentClassStorage(context));
}

// Forwards with the saved entry's own context. Passing this component's context instead would make
// BaseOf look up the wrong component's data. The entry holds a type-erased function, so it must be
// cast back to the exact signature it was registered with.
Result<bool> OverrideSupportsImpl(Object& self, const void* context, const Id& implementationId)
{
    const TablesBefore* before = Before(self, context);
    if (!before || !before->nodeSystem[ifc::kSupportsImpl].function)
        return ZENTOR_ERROR(Unresolved, "@No base entry");
    const MethodEntry& base = before->nodeSystem[ifc::kSupportsImpl];
    return reinterpret_cast<ifc::SupportsImplFn*>(base.function)(self, base.context, implementationId);
}

// Looks at the last id and ignores those before it: a port id followed by types::kColorA is
// refused, types::kColorA followed by types::kColor is accepted. The empty test comes first
// because back() on an empty vector is undefined.
Result<bool> OverrideSupportsVariant(Object&, const void*, const std::vector<Id>& ids)
{
    return ids.empty() || ids.back() != Id(types::kColorA);
}

// Uses the same condition as OverrideSupportsVariant, reversed, so a substitute is offered exactly
// for the lists refused there. An empty id means there is none. A change to one function needs the
// same change in the other.
Result<Id> OverrideSubstituteVariant(Object&, const void*, const std::vector<Id>& ids)
{
    return !ids.empty() && ids.back() == Id(types::kColorA) ? Id(types::kColor) : Id();
}

bool FillOverride(ClassTables& tables, const void* context, void* copyPlace)
{
    InterfaceTable* object = tables.Find(Id(ifc::kObject));
    InterfaceTable* nodeSystem = tables.Find(Id(ifc::kNodeSystemClass));
    // The sizes are checked as well as the pointers, because copy_n below reads a fixed number of
    // entries and would run past the end of a shorter table.
    if (!object || !nodeSystem || object->methods.size() < ifc::kObjectMethodCount ||
        nodeSystem->methods.size() < ifc::kNodeSystemClassMethodCount)
        return false;
    // Saving has to come before the writes below. Copied afterwards, the saved support entry would
    // be the override itself, and forwarding to it would recurse without end.
    if (copyPlace) {
        auto* before = static_cast<TablesBefore*>(copyPlace);
        std::copy_n(object->methods.begin(), ifc::kObjectMethodCount, before->object);
        std::copy_n(nodeSystem->methods.begin(), ifc::kNodeSystemClassMethodCount, before->nodeSystem);
    }
    // Three entries of one table change. The text entry and the create entry keep the function and
    // context they had when this filler ran.
    nodeSystem->methods[ifc::kSupportsImpl] = {ToMethod(&OverrideSupportsImpl), context};
    nodeSystem->methods[ifc::kSupportsVariant] = {ToMethod(&OverrideSupportsVariant), context};
    nodeSystem->methods[ifc::kSubstituteVariant] = {ToMethod(&OverrideSubstituteVariant), context};
    return true;
}

// Lists the node system interface alone, yet its filler also needs the object table, which here
// comes from the base class. The data size is that of TablesBefore, so that the saved tables fit
// in the component's storage.
ComponentDeclaration OverrideComponent()
{
    ComponentDeclaration d;
    d.id = Id(kOverrideComponent);
    d.interfaces = {Id(ifc::kNodeSystemClass)};
    d.dataSize = sizeof(TablesBefore);
    d.dataAlignment = alignof(TablesBefore);
    d.fillMethodTable = &FillOverride;
    return d;
}

// Returns null after recording a failure, since ASSERT cannot be used in a function that returns a
// value. Callers therefore check the class before they use it.
ClassRef BuildBase()
{
    ClassBuilder builder(Id("test.class.base"));
    EXPECT_TRUE(builder.AddComponent(BaseComponent()).IsOk());
    Result<ClassRef> built = builder.Finalize();
    EXPECT_TRUE(built.IsOk()) << built.GetError().ToString();
    return built.IsOk() ? *built : nullptr;
}

// The base goes in before the component, so that FillOverride finds filled tables to save and to
// override.
ClassRef BuildDerived(const ClassRef& base)
{
    ClassBuilder builder(Id("test.class.derived"));
    EXPECT_TRUE(builder.AddBase(base).IsOk());
    EXPECT_TRUE(builder.AddComponent(OverrideComponent()).IsOk());
    Result<ClassRef> built = builder.Finalize();
    EXPECT_TRUE(built.IsOk()) << built.GetError().ToString();
    return built.IsOk() ? *built : nullptr;
}

// Calls through the object's class tables by interface and method index, as opposed to calling a
// function directly, so an override takes effect. The template argument must match the signature
// stored under that index.
Result<bool> SupportsImpl(Object& object, const char* implementationId)
{
    return CallMethodAs<ifc::SupportsImplFn>(object, ifc::kNodeSystemClass, ifc::kSupportsImpl, Id(implementationId));
}

TEST(NodeObjects, ComponentOverridesBaseEntriesAndCallsThroughToThem)
{
    const ClassRef base = BuildBase();
    ASSERT_TRUE(base);
    const ClassRef derived = BuildDerived(base);
    ASSERT_TRUE(derived);
    EXPECT_TRUE(derived->HasComponent(Id(kBaseComponent)));
    EXPECT_TRUE(derived->HasComponent(Id(kOverrideComponent)));

    const InterfaceTable* object = derived->GetTables().Find(Id(ifc::kObject));
    const InterfaceTable* nodeSystem = derived->GetTables().Find(Id(ifc::kNodeSystemClass));
    ASSERT_TRUE(object && nodeSystem);
    EXPECT_EQ(object->methods.size(), size_t(ifc::kObjectMethodCount));
    EXPECT_EQ(nodeSystem->methods.size(), size_t(ifc::kNodeSystemClassMethodCount));

    // Entries the component leaves are the base's, bound to the base component of this class.
    const MethodEntry& kept = nodeSystem->methods[ifc::kCreateNodeSystem];
    EXPECT_EQ(kept.function, ToMethod(&BaseCreateNodeSystem));
    // The context is compared with that of both classes: the function is shared, but the derived
    // class binds it to its own instance of the base component. Keeping the context of the base
    // class would look up data by the wrong class.
    EXPECT_EQ(kept.context, derived->GetComponentContext(Id(kBaseComponent)));
    EXPECT_NE(kept.context, base->GetComponentContext(Id(kBaseComponent)));
    EXPECT_EQ(nodeSystem->methods[ifc::kSupportsImpl].function, ToMethod(&OverrideSupportsImpl));

    // The copy place holds the tables as they stood before the component.
    const auto* before = static_cast<const TablesBefore*>(
        derived->GetComponentClassStorage(derived->GetComponentContext(Id(kOverrideComponent))));
    // Checked before use because the saved tables are read directly below; the entries found there
    // must be the base functions, not the overrides now in the live table.
    ASSERT_NE(before, nullptr);
    EXPECT_EQ(before->nodeSystem[ifc::kSupportsImpl].function, ToMethod(&BaseSupportsImpl));
    EXPECT_EQ(before->object[ifc::kToString].function, ToMethod(&BaseToString));

    Result<ObjectRef> created = derived->Create();
    ASSERT_TRUE(created.IsOk()) << created.GetError().ToString();
    Object& instance = **created;
    EXPECT_EQ(instance.GetClassRef(), derived);

    // SupportsImpl goes through the override to the base's entry, which finds its own data.
    Result<bool> yes = SupportsImpl(instance, "test.impl.base");
    ASSERT_TRUE(yes.IsOk()) << yes.GetError().ToString();
    EXPECT_TRUE(*yes);
    Result<bool> no = SupportsImpl(instance, "test.impl.other");
    ASSERT_TRUE(no.IsOk());
    EXPECT_FALSE(*no);
    // The two calls above both went through the override and still counted in BaseData, which
    // shows that the saved context was used.
    EXPECT_EQ(instance.FindComponent<BaseData>(Id(kBaseComponent))->supportsCalls, 2);
    EXPECT_EQ(instance.ToString(), "base object 2");

    struct VariantCase {
        std::vector<Id> ids;
        bool supported;
        Id substitute;
    } cases[] = {
        {{Id("test.port"), Id(types::kColorA)}, false, Id(types::kColor)},
        {{Id(types::kColorA), Id(types::kColor)}, true, Id()},
        {{Id(std::string(types::kColorA)).Intern()}, false, Id(types::kColor)},
    };
    // The first and third lists end in types::kColorA, so they are refused with types::kColor as
    // the substitute; the second ends in types::kColor, so it is accepted and needs none. The
    // third builds its id from a run-time string and interns it, and it must compare equal to the
    // id made from the constant.
    for (const VariantCase& c : cases) {
        Result<bool> supported = CallMethodAs<ifc::SupportsVariantFn>(instance, ifc::kNodeSystemClass,
                                                                       ifc::kSupportsVariant, c.ids);
        ASSERT_TRUE(supported.IsOk());
        EXPECT_EQ(*supported, c.supported) << c.ids.back().GetString();
        Result<Id> substitute = CallMethodAs<ifc::SubstituteVariantFn>(instance, ifc::kNodeSystemClass,
                                                                        ifc::kSubstituteVariant, c.ids);
        ASSERT_TRUE(substitute.IsOk());
        EXPECT_EQ(*substitute, c.substitute) << c.ids.back().GetString();
    }

    // The base class keeps its own entries.
    Result<ObjectRef> plain = base->Create();
    ASSERT_TRUE(plain.IsOk());
    Result<bool> baseVariant = CallMethodAs<ifc::SupportsVariantFn>(
        **plain, ifc::kNodeSystemClass, ifc::kSupportsVariant, std::vector<Id>{Id(types::kColorA)});
    ASSERT_TRUE(baseVariant.IsOk());
    EXPECT_TRUE(*baseVariant);
    // Building the derived class must not write into the tables of its base, or existing objects
    // of the base class would change behaviour.
    EXPECT_EQ(base->GetTables().Find(Id(ifc::kNodeSystemClass))->methods[ifc::kSupportsImpl].function,
              ToMethod(&BaseSupportsImpl));

    // An interface the class lacks is an unresolved call.
    Result<bool> missing = CallMethodAs<ifc::SupportsImplFn>(instance, ifc::kNodeSpace, 0, Id("x"));
    ASSERT_TRUE(missing.IsError());
    EXPECT_EQ(missing.GetError().GetKind(), ErrorKind::Unresolved);
}

// --- Object data: construction, copies, alignment ---

std::atomic<int> g_liveNames{0};

// Owns a string, so unlike the other data types here it needs real construction, copying and
// destruction. The counter g_liveNames follows these and exposes a leak or a double destruction.
struct NameData {
    std::string name;
};

ComponentDeclaration NameComponent()
{
    ComponentDeclaration d;
    d.id = Id("test.component.name");
    d.dataSize = sizeof(NameData);
    d.dataAlignment = alignof(NameData);
    // The memory arrives raw, so the value is built with placement new; assigning to a string that
    // does not exist yet would be undefined.
    d.construct = [](void* p) {
        new (p) NameData{"unnamed"};
        ++g_liveNames;
    };
    // The target is raw memory too, so this copy-constructs and does not assign. It raises the
    // counter like construct does, because destruct later runs once for each copy as well.
    d.copy = [](void* t, const void* s) {
        new (t) NameData(*static_cast<const NameData*>(s));
        ++g_liveNames;
    };
    // Runs the destructor without freeing the memory, which belongs to the object that holds the
    // component data.
    d.destruct = [](void* p) {
        static_cast<NameData*>(p)->~NameData();
        --g_liveNames;
    };
    return d;
}

// The three doubles take 24 bytes, but the alignment of 64 rounds sizeof up to 64. It exceeds the
// usual alignment of heap memory, so an allocation that ignored dataAlignment could fail the
// address check.
struct alignas(64) WideData {
    double values[3];
};

// Sets neither functions nor interfaces, so it adds pure data to a class and leaves its tables
// alone.
ComponentDeclaration WideComponent()
{
    ComponentDeclaration d;
    d.id = Id("test.component.wide");
    d.dataSize = sizeof(WideData);
    d.dataAlignment = alignof(WideData);
    return d;
}

TEST(NodeObjects, ComponentDataIsConstructedAlignedAndCopiedByClone)
{
    ClassBuilder builder(Id("test.class.data"));
    ASSERT_TRUE(builder.AddComponent(BaseComponent()).IsOk());
    ASSERT_TRUE(builder.AddComponent(NameComponent()).IsOk());
    ASSERT_TRUE(builder.AddComponent(WideComponent()).IsOk());
    Result<ClassRef> cls = builder.Finalize();
    ASSERT_TRUE(cls.IsOk()) << cls.GetError().ToString();

    {
        Result<ObjectRef> created = (*cls)->Create();
        ASSERT_TRUE(created.IsOk());
        // Takes another reference to the same object and does not copy its data, so the count of
        // live names stays at 1.
        ObjectRef original = *created;
        EXPECT_EQ(g_liveNames.load(), 1);

        auto* base = original->FindComponent<BaseData>(Id(kBaseComponent));
        auto* name = original->FindComponent<NameData>(Id("test.component.name"));
        auto* wide = original->FindComponent<WideData>(Id("test.component.wide"));
        ASSERT_TRUE(base && name && wide);
        EXPECT_EQ(original->FindComponentData(Id("test.component.absent")), nullptr);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(wide) % 64, 0u);
        // Zero-filled without a constructor; the constructor's value otherwise.
        EXPECT_EQ(base->supportsCalls, 0);
        EXPECT_EQ(wide->values[2], 0.0);
        EXPECT_EQ(name->name, "unnamed");
        // The lookup by component id and the one by class context must lead to the same address.
        EXPECT_EQ(original->GetComponentData((*cls)->GetComponentContext(Id("test.component.wide"))), wide);

        base->supportsCalls = 5;
        name->name = "first";
        wide->values[2] = 2.5;

        Result<ObjectRef> cloned = original->Clone();
        ASSERT_TRUE(cloned.IsOk());
        ObjectRef copy = *cloned;
        EXPECT_EQ(g_liveNames.load(), 2);
        // The original is changed after cloning, so the checks below would fail if the clone
        // shared its data: it must still hold "first", 5 and 2.5.
        name->name = "changed";
        base->supportsCalls = 9;
        wide->values[2] = 0;

        auto* copiedWide = copy->FindComponent<WideData>(Id("test.component.wide"));
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(copiedWide) % 64, 0u);
        EXPECT_EQ(copy->FindComponent<NameData>(Id("test.component.name"))->name, "first");
        EXPECT_EQ(copy->FindComponent<BaseData>(Id(kBaseComponent))->supportsCalls, 5);
        EXPECT_EQ(copiedWide->values[2], 2.5);
        EXPECT_EQ(copy->ToString(), "base object 5");
    }
    // The block above ends the last references to both objects, so their two names must be
    // destroyed by now.
    EXPECT_EQ(g_liveNames.load(), 0);

    // Without a text entry an object names its class.
    ClassBuilder bare(Id("test.class.bare"));
    ASSERT_TRUE(bare.AddComponent(WideComponent()).IsOk());
    Result<ClassRef> bareClass = bare.Finalize();
    ASSERT_TRUE(bareClass.IsOk());
    Result<ObjectRef> bareObject = (*bareClass)->Create();
    ASSERT_TRUE(bareObject.IsOk());
    // rfind with position 0 can match at the start only, which makes this a prefix test. What
    // follows the "@" is left open.
    EXPECT_EQ((*bareObject)->ToString().rfind("test.class.bare@", 0), 0u);
}

// --- Failures ---

TEST(NodeObjects, AFailedStepDropsTheClass)
{
    // Keeps a valid declaration and replaces the filler alone. The id has to change too, or adding
    // it after the base would fail as a duplicate component and not in the filler.
    ComponentDeclaration failing = BaseComponent();
    failing.id = Id("test.component.failing");
    failing.fillMethodTable = [](ClassTables&, const void*, void*) { return false; };
    ComponentDeclaration misaligned = WideComponent();
    // 24 is a multiple of what a double needs but not a power of two, so it is no valid alignment.
    misaligned.dataAlignment = 24;
    const ClassRef base = BuildBase();
    ASSERT_TRUE(base);

    struct Case {
        const char* name;
        std::function<Result<void>(ClassBuilder&)> steps;
        // Tells at which point the error appears. A filler runs in Finalize, so its failure is
        // unknown while steps are added; a bad base, a duplicate component or a bad alignment is
        // refused by the step itself.
        bool stepFails;
    } cases[] = {
        {"failing filler", [&](ClassBuilder& b) { return b.AddComponent(failing); }, false},
        {"filler failing after a base",
         [&](ClassBuilder& b) {
             // An error in the first step is returned at once. It would be unclear otherwise which
             // of the two steps had failed.
             Result<void> r = b.AddBase(base);
             return r.IsError() ? r : b.AddComponent(failing);
         },
         false},
        {"missing base", [](ClassBuilder& b) { return b.AddBase(nullptr); }, true},
        {"unresolved base", [](ClassBuilder& b) { return b.AddBase(NullClass()); }, true},
        {"component twice",
         [](ClassBuilder& b) {
             Result<void> r = b.AddComponent(BaseComponent());
             return r.IsError() ? r : b.AddComponent(BaseComponent());
         },
         true},
        {"component of its base again",
         [&](ClassBuilder& b) {
             Result<void> r = b.AddBase(base);
             return r.IsError() ? r : b.AddComponent(BaseComponent());
         },
         true},
        {"bad alignment", [&](ClassBuilder& b) { return b.AddComponent(misaligned); }, true},
    };
    for (const Case& c : cases) {
        ClassBuilder builder(Id("test.class.broken"));
        Result<void> steps = c.steps(builder);
        EXPECT_EQ(steps.IsError(), c.stepFails) << c.name;
        // Finalize is called even after a refused step, because the builder must remember the
        // error and not build a class from the remaining steps.
        Result<ClassRef> finalized = builder.Finalize();
        EXPECT_TRUE(finalized.IsError()) << c.name;
        // A failed result can still be dereferenced and then holds an empty reference.
        EXPECT_FALSE(*finalized) << c.name;
    }

    // A builder makes one class.
    ClassBuilder once(Id("test.class.once"));
    ASSERT_TRUE(once.AddComponent(BaseComponent()).IsOk());
    ASSERT_TRUE(once.Finalize().IsOk());
    EXPECT_TRUE(once.Finalize().IsError());
    EXPECT_TRUE(once.AddComponent(WideComponent()).IsError());
}

TEST(NodeObjects, NullClassCreatesNothing)
{
    // The null class is a real object and not a null pointer: the reference tests true, and IsNull
    // tells it apart. Each call returns the same one.
    const ClassRef null = NullClass();
    ASSERT_TRUE(null);
    EXPECT_TRUE(null->IsNull());
    EXPECT_EQ(NullClass(), null);
    Result<ObjectRef> created = null->Create();
    ASSERT_TRUE(created.IsError());
    EXPECT_EQ(created.GetError().GetKind(), ErrorKind::Unresolved);
    EXPECT_FALSE(*created);
    EXPECT_FALSE(BuildBase()->IsNull());
}

TEST(NodeObjects, RegistrationReleasesOnceAndOnlyWhenAsked)
{
    int released = 0;
    {
        // Going out of scope does not run the callback, so whoever holds a registration has to
        // release it explicitly. GraphSubscription further down behaves the other way round.
        Registration kept([&released] { ++released; });
    }
    EXPECT_EQ(released, 0);

    Registration first([&released] { ++released; });
    Registration moved = std::move(first);
    EXPECT_TRUE(first.IsEmpty());
    // The callback went along with the move, so releasing the source does nothing and the count
    // stays at 0 until the new holder releases.
    first.Release();
    EXPECT_EQ(released, 0);
    moved.Release();
    moved.Release();
    EXPECT_EQ(released, 1);
    EXPECT_TRUE(moved.IsEmpty());

    Registration taken([&released] { released += 10; });
    // Hands the callback to the caller and empties the registration. Release then does nothing,
    // and the caller's own call adds 10 to the 1 from before, giving 11.
    std::function<void()> release = taken.TakeRelease();
    EXPECT_TRUE(taken.IsEmpty());
    taken.Release();
    EXPECT_EQ(released, 1);
    release();
    EXPECT_EQ(released, 11);
}

// --- Description definitions ---

DataDictionary Entry(const char* identifier)
{
    DataDictionary entry;
    // FindEntry looks entries up by this identifier, so an entry needs it to be found again.
    EXPECT_TRUE(entry.Set(Id(attr::kIdentifier), Id(identifier)).IsOk());
    return entry;
}

TEST(NodeSdkDescriptions, MakeWritableCopiesOnlySharedDefinitions)
{
    DescriptionDefinitionRef ref;
    // An empty reference is no error: MakeWritable gives it a new definition to write to.
    ASSERT_TRUE(MakeWritable(ref).IsOk());
    ASSERT_TRUE(ref);
    ASSERT_TRUE(ref->AddEntry(Entry("color")).IsOk());
    ASSERT_TRUE(ref->AddEntry(Entry("weight")).IsOk());

    // Sole holder: written in place.
    DescriptionDefinition* sole = ref.get();
    ASSERT_TRUE(MakeWritable(ref).IsOk());
    EXPECT_EQ(ref.get(), sole);

    // Shared: the writer gets a copy, the other holder keeps its definition.
    DescriptionDefinitionRef other = ref;
    ASSERT_TRUE(MakeWritable(ref).IsOk());
    EXPECT_NE(ref.get(), other.get());
    // Right after the split the two definitions differ in address but not in content. The writes
    // below then reach the copy alone: it has 3 entries and the other still 2.
    EXPECT_EQ(*ref, *other);
    ASSERT_TRUE(ref->AddEntry(Entry("roughness")).IsOk());
    ASSERT_TRUE(ref->GetInfoWritable().Set(Id(attr::kClassificationInfo), Id("node")).IsOk());
    EXPECT_EQ(other->GetEntries().size(), 2u);
    EXPECT_TRUE(other->GetInfo().IsEmpty());
    EXPECT_EQ(ref->GetEntries().size(), 3u);

    const DataDictionary* found = ref->FindEntry(Id("weight"));
    ASSERT_NE(found, nullptr);
    // The result points at the stored entry itself and not at a copy. "weight" was added second,
    // hence index 1.
    EXPECT_EQ(found, &ref->GetEntries()[1]);
    EXPECT_EQ(ref->FindEntry(Id("absent")), nullptr);

    ref->Reset();
    EXPECT_TRUE(ref->GetEntries().empty());
    EXPECT_TRUE(ref->GetInfo().IsEmpty());
    EXPECT_EQ(other->GetEntries().size(), 2u);
}

// --- Graph side of the SDK ---

// A graph that answers only what the handle, transaction and subscription code asks of it.
class RecordingGraph : public GraphModel {
public:
    int commits = 0;
    int rollbacks = 0;
    // Makes CommitTransaction return an error. The attempt still counts in commits, so that
    // counter holds commit calls and not successes.
    bool failCommit = false;
    std::vector<std::pair<Id, UInt32>> childQueries;

    // shared_from_this needs an object already owned by a shared_ptr, which is why the tests
    // create this graph with make_shared. On the stack this would throw.
    GraphNode GetRoot() override { return GraphNode(shared_from_this(), 1); }
    GraphNode GetNode(const NodePath&) override { return {}; }
    ObjectRef GetNodeSystemClass() override { return nullptr; }
    Result<GraphKind> GetKind(UInt64) override { return kGraphNode; }
    // Builds the id from the item number, so item 1 answers "item1" and a test can see which item
    // the handle passed on.
    Result<Id> GetId(UInt64 item) override { return Id("item" + std::to_string(item)); }
    Result<NodePath> GetPath(UInt64) override { return Unused(); }
    Result<GraphNode> GetParent(UInt64) override { return Unused(); }
    Result<GraphNode> GetAncestor(UInt64, UInt32) override { return Unused(); }
    Result<GraphNode> FindChild(UInt64 item, const Id& id, UInt32 kinds) override
    {
        // Records the query and derives the child from the item, so looking below item 1 gives
        // item 10. It succeeds for any id and kind; the test checks the recorded pairs instead.
        childQueries.emplace_back(id, kinds);
        return GraphNode(shared_from_this(), item * 10);
    }
    Result<void> GetChildren(UInt64, UInt32, const std::function<Result<bool>(const GraphNode&)>&) override
    {
        return Unused();
    }
    bool IsValid(UInt64 item) override { return item == 1; }
    Result<Data> GetValue(UInt64, const Id&) override { return Unused(); }
    Result<void> SetValue(UInt64, const Id& attribute, Data value) override
    {
        // Keeps the latest write only, which suffices to see what a forwarder such as SetName
        // turns into.
        lastSet = {attribute, std::move(value)};
        return {};
    }
    Result<void> TouchValue(UInt64, const Id&) override { return Unused(); }
    Result<void> RemoveValue(UInt64, const Id&) override { return Unused(); }
    Result<GraphNode> AddChild(const GraphNode&, const Id&, const NodeTemplateRef&) override { return Unused(); }
    Result<GraphNode> AddGroup(const GraphNode&, const Id&) override { return Unused(); }
    Result<GraphNode> AddPort(const GraphNode&, const Id&) override { return Unused(); }
    Result<void> Remove(const GraphNode&) override { return Unused(); }
    Result<void> Connect(const GraphNode&, const GraphNode&, UInt64, bool) override { return Unused(); }
    Result<void> Disconnect(const GraphNode&, const GraphNode&) override { return Unused(); }
    Result<void> GetConnections(const GraphNode&, Int32, const std::function<Result<bool>(const GraphNode&, UInt64)>&,
                                UInt64, Int32) override
    {
        return Unused();
    }
    Result<void> Validate() override { return Unused(); }
    Result<GraphTransaction> BeginTransaction() override { return GraphTransaction(shared_from_this()); }
    Result<void> CommitTransaction() override
    {
        ++commits;
        return failCommit ? ZENTOR_ERROR(IllegalState, "@Commit refused") : Result<void>();
    }
    void RollbackTransaction() override { ++rollbacks; }
    UInt64 GetModificationStamp() override { return 0; }
    Result<void> VisitModificationsSince(UInt64, const std::function<Result<bool>(const GraphNode&, UInt32)>&) override
    {
        return Unused();
    }
    Result<GraphSubscription> SubscribeChange(std::function<void()>) override { return Unused(); }
    Result<GraphSubscription> SubscribeDestruction(std::function<void()>) override { return Unused(); }

    std::pair<Id, Data> lastSet;

private:
    // One error for all methods outside the tests' interest. It converts to each Result type, and
    // its kind NotImplemented shows a test that the call did reach the graph.
    static Error Unused() { return ZENTOR_ERROR(NotImplemented); }
};

TEST(NodeSdkGraph, EmptyHandleFailsEveryForwarderWithTheHostsWording)
{
    const GraphNode empty;
    EXPECT_TRUE(empty.IsEmpty());
    EXPECT_FALSE(empty.IsValid());
    // Compared in full, including the space at the end, so trimming this string would break the
    // comparison.
    const std::string wording = "Illegal state: Condition this->PrivateGetGraph() not fulfilled. ";
    const Error errors[] = {
        empty.GetKind().GetError(),       empty.GetId().GetError(),
        empty.GetPath().GetError(),       empty.GetParent().GetError(),
        empty.GetAncestor(kGraphNode).GetError(), empty.GetInputs().GetError(),
        empty.GetOutputs().GetError(),    empty.FindChild(Id("a")).GetError(),
        empty.GetValue(Id("a")).GetError(), empty.SetValue(Id("a"), Data(true)).GetError(),
        empty.TouchValue(Id("a")).GetError(), empty.RemoveValue(Id("a")).GetError(),
        empty.SetName(HostString("n")).GetError(),
        empty.GetChildren([](const GraphNode&) { return Result<bool>(true); }).GetError(),
    };
    for (const Error& e : errors) {
        EXPECT_EQ(e.GetKind(), ErrorKind::IllegalState);
        EXPECT_EQ(e.GetMessage(), wording);
    }
    // An item 0 of a real graph names nothing either.
    auto graph = std::make_shared<RecordingGraph>();
    // RecordingGraph would answer item 0 with the id "item0", so this error has to come from the
    // handle, before the graph is asked.
    EXPECT_TRUE(GraphNode(graph, 0).GetId().IsError());
    EXPECT_TRUE(graph->childQueries.empty());
}

TEST(NodeSdkGraph, HandleForwardsToItsGraph)
{
    auto graph = std::make_shared<RecordingGraph>();
    const GraphNode node(graph, 1);
    EXPECT_TRUE(node.IsValid());
    // The graph accepts item 1 alone, so this handle is invalid although it has a graph and a
    // nonzero item.
    EXPECT_FALSE(GraphNode(graph, 2).IsValid());
    EXPECT_EQ(*node.GetId(), Id("item1"));

    Result<GraphNode> inputs = node.GetInputs();
    ASSERT_TRUE(inputs.IsOk());
    EXPECT_EQ(inputs->GetItem(), 10u);
    ASSERT_TRUE(node.GetOutputs().IsOk());
    ASSERT_EQ(graph->childQueries.size(), 2u);
    EXPECT_EQ(graph->childQueries[0], std::make_pair(Id("<"), UInt32(kGraphInputs)));
    EXPECT_EQ(graph->childQueries[1], std::make_pair(Id(">"), UInt32(kGraphOutputs)));

    ASSERT_TRUE(node.SetName(HostString("Base Color")).IsOk());
    EXPECT_EQ(graph->lastSet.first, Id(graphattr::kName));
    EXPECT_EQ(graph->lastSet.second, Data(HostString("Base Color")));
    // The typed read must hand on the graph's own error and not replace it with one about the
    // type.
    EXPECT_EQ(node.GetValue<bool>(Id("a")).GetError().GetKind(), ErrorKind::NotImplemented);
}

TEST(NodeSdkGraph, TransactionCommitsOnceOrRollsBack)
{
    auto graph = std::make_shared<RecordingGraph>();
    {
        // Never committed, so the end of the block rolls it back and the count of rollbacks
        // becomes 1.
        Result<GraphTransaction> t = graph->BeginTransaction();
        ASSERT_TRUE(t.IsOk());
        EXPECT_TRUE(t->IsActive());
    }
    EXPECT_EQ(graph->rollbacks, 1);

    {
        GraphTransaction t(graph);
        ASSERT_TRUE(t.Commit().IsOk());
        EXPECT_FALSE(t.IsActive());
        // The second commit fails in the transaction itself and does not reach the graph, so the
        // count of commits stays at 1.
        EXPECT_TRUE(t.Commit().IsError());
    }
    EXPECT_EQ(graph->commits, 1);
    EXPECT_EQ(graph->rollbacks, 1);

    // A refused commit ends the transaction too, so the graph is not left inside it.
    graph->failCommit = true;
    {
        // The refused commit leaves one rollback behind, from 1 to 2. The end of the block must
        // not add another for the same transaction.
        GraphTransaction t(graph);
        Result<void> committed = t.Commit();
        ASSERT_TRUE(committed.IsError());
        EXPECT_EQ(committed.GetError().GetMessage(), "Commit refused");
        EXPECT_FALSE(t.IsActive());
    }
    EXPECT_EQ(graph->rollbacks, 2);

    // Assigning over an active transaction rolls that one back; moved-from ones do nothing.
    {
        GraphTransaction a(graph);
        GraphTransaction b(graph);
        // The transaction that a held is rolled back, which makes 3, and a takes over that of b.
        // The first explicit rollback makes 4; the second one and the end of both variables change
        // nothing.
        a = std::move(b);
        EXPECT_EQ(graph->rollbacks, 3);
        EXPECT_FALSE(b.IsActive());
        a.Rollback();
        a.Rollback();
        EXPECT_EQ(graph->rollbacks, 4);
    }
    EXPECT_EQ(graph->rollbacks, 4);
}

TEST(NodeSdkGraph, SubscriptionEndsOnce)
{
    int ended = 0;
    {
        GraphSubscription s([&ended] { ++ended; });
        GraphSubscription moved = std::move(s);
        s.End();
        EXPECT_EQ(ended, 0);
        // Assigning ends the subscription held so far, which adds 1. The new one adds 10 when it
        // is ended, and ending it again or leaving the block adds nothing, so 11 remains.
        moved = GraphSubscription([&ended] { ended += 10; });
        EXPECT_EQ(ended, 1);
        moved.End();
        moved.End();
        EXPECT_EQ(ended, 11);
    }
    EXPECT_EQ(ended, 11);
    {
        // The destructor ends an active subscription, which takes the count from 11 to 12.
        GraphSubscription dropped([&ended] { ++ended; });
    }
    EXPECT_EQ(ended, 12);
}

TEST(NodeSdkGraph, TemplateBuildsItsPrototypeOnce)
{
    // Atomic because a template that built more than once could run the builder on several threads
    // together, and the count must be right in just that case.
    std::atomic<int> builds{0};
    const NodeTemplate node(
        Id("test.node"),
        [&builds]() -> Result<NodePrototypeRef> {
            ++builds;
            auto prototype = std::make_shared<NodePrototype>();
            prototype->assetId = {Id("test.node"), Id()};
            prototype->inputs.push_back(PortPrototype{Id("color"), Id(types::kColor), Data(), {}, {}, false});
            prototype->outputs.push_back(PortPrototype{Id("result"), Id(types::kColor), Data(), {}, {}, false});
            // Holds the build open for a moment, so the other threads are likely to arrive while
            // it is still running and not after it.
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            return NodePrototypeRef(prototype);
        },
        nullptr);

    std::vector<NodePrototypeRef> seen(4);
    std::vector<std::thread> threads;
    // Each thread writes its own element of a vector sized beforehand, so no lock is needed. The
    // index is captured by value because the loop goes on changing it; the results are read after
    // all threads have been joined.
    for (size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&, i] { seen[i] = node.Instantiate().GetValue(); });
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(builds.load(), 1);
    for (const NodePrototypeRef& p : seen)
        EXPECT_EQ(p, seen[0]);
    ASSERT_TRUE(seen[0]);
    // A template without a support function accepts any node system class, even null.
    EXPECT_TRUE(*node.Supports(nullptr));

    // Works on a copy, so the prototype shared by all callers stays as it was built.
    NodePrototype editable = *seen[0];
    ASSERT_NE(editable.FindInput(Id("color")), nullptr);
    EXPECT_EQ(editable.FindInput(Id("color"))->dataType, Id(types::kColor));
    // Inputs and outputs are searched separately, so the name of an output is not found among the
    // inputs.
    EXPECT_EQ(editable.FindInput(Id("result")), nullptr);
    EXPECT_NE(editable.FindOutput(Id("result")), nullptr);

    // A failed build is answered again without building again; nothing built is a failure.
    int failedBuilds = 0;
    const NodeTemplate failing(
        Id("test.failing"),
        [&failedBuilds]() -> Result<NodePrototypeRef> {
            ++failedBuilds;
            return ZENTOR_ERROR(IllegalArgument, "@Description missing");
        },
        [](const ObjectRef&) { return Result<bool>(false); });
    EXPECT_EQ(failing.Instantiate().GetError().GetMessage(), "Description missing");
    EXPECT_EQ(failing.Instantiate().GetError().GetMessage(), "Description missing");
    // Both calls above returned the same message from a single build: the error is stored like a
    // result, and a later call does not try again.
    EXPECT_EQ(failedBuilds, 1);
    EXPECT_FALSE(*failing.Supports(nullptr));

    // This builder reports success but delivers no prototype. Instantiate turns that into a
    // NullPointer error, so callers need not check a successful result for null.
    const NodeTemplate empty(Id("test.empty"), [] { return Result<NodePrototypeRef>(NodePrototypeRef()); }, nullptr);
    EXPECT_EQ(empty.Instantiate().GetError().GetKind(), ErrorKind::NullPointer);
}

} // namespace
