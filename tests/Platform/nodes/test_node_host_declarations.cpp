// Module declarations published and revoked, registries with release handles, the host's base
// classes, description expressions, the main-thread queue, the error report and the classic
// description driver of UI conversions.
#include <gtest/gtest.h>

#include "node_host_fixture.h"

namespace {

using namespace zentor;
using nodehost::Nodes;
namespace ifc = zentor::interfaces;

// Entries declared by a module stay until the module is revoked, so a test that publishes under
// this id has to revoke it itself; the end of the test does not do it.
constexpr const char* kModule = "test.module";
constexpr const char* kRegistry = "test.registry";

struct ModuleType {
    Int64 v = 0;
    friend bool operator==(const ModuleType& a, const ModuleType& b) { return a.v == b.v; }
};
// The static gives the table one address for the whole run. Declarations carry a pointer to it,
// and the test checks lookups by comparing that address, so the table must outlive the
// publication.
const DataType& ModuleTypeTable()
{
    static const DataType type = MakeNativeDataType<ModuleType>("test.datatype.module");
    return type;
}

// A component with an id and nothing else: no interfaces and no function to fill a method table.
// That is enough to build a class from.
ComponentDeclaration PlainComponent(const char* id)
{
    ComponentDeclaration c;
    c.id = Id(id);
    return c;
}

// Looks the component up by id at the moment of the call and dereferences the answer, so the
// component has to be published by then. The class declaration below calls this lazily, from the
// first FindClass, which comes after publishing.
Result<ClassRef> BuildClass(const char* id, const char* component)
{
    ClassBuilder builder{Id(id)};
    if (Result<void> added = builder.AddComponent(*Nodes().FindComponent(Id(component))); added.IsError())
        return added.GetError();
    return builder.Finalize();
}

// Takes one module through publishing with a failing entry, publishing again and revoking, and
// checks after each step what the lookups answer.
TEST(NodeHostDeclarations, PublishedThenRevoked)
{
    int initialised = 0;
    ModuleDeclarations d;
    d.moduleId = kModule;
    d.components.push_back(PlainComponent("test.component"));
    // The initialiser counts its runs. The counter is how the checks below tell when the host
    // resolves the class and whether it keeps the result.
    d.classes.push_back({Id("test.class"), [&] {
                             ++initialised;
                             return BuildClass("test.class", "test.component");
                         }});
    // A failing initialiser does not fail the publication, because it has not run yet at that
    // point. The error turns up later as a null class from FindClass.
    d.classes.push_back({Id("test.class.failing"), [] { return Result<ClassRef>(ZENTOR_ERROR(Generic)); }});
    d.dataTypes.push_back(&ModuleTypeTable());
    d.objects.push_back({Id("test.object"), Id("test.class")});
    // Registry values come from functions that can fail one by one. The failing entry sits between
    // two good ones, so finding the third shows that publishing goes on after an error.
    d.registryEntries.push_back({Id(kRegistry), Id("test.entry"), [] { return Result<Data>(Data(Int64(5))); }});
    d.registryEntries.push_back(
        {Id(kRegistry), Id("test.entry.failing"), [] { return Result<Data>(ZENTOR_ERROR(OutOfMemory)); }});
    d.registryEntries.push_back({Id(kRegistry), Id("test.entry.after"), [] { return Result<Data>(Data(true)); }});
    DescriptionFunctionDeclaration f;
    // The id carries a suffix after the @, while the expressions below call the function as
    // test.fn() without it.
    f.id = Id("test.fn@0123456789abcdef");
    f.resultType = Id(types::kBool);
    f.invoke = [](const void*, const DescriptionFunctionArguments&) { return Result<Data>(Data(true)); };
    d.descriptionFunctions.push_back(f);

    // The failing entry is the answer; everything else is published all the same.
    EXPECT_EQ(Nodes().PublishModuleDeclarations(d).GetError().GetKind(), ErrorKind::OutOfMemory);
    // The module counts as published although the call returned an error, so a caller that gets an
    // error still has something to revoke.
    EXPECT_EQ(kxtest::PublishedModules(), std::vector<std::string>{kModule});
    EXPECT_EQ(kxtest::RegistryEntryIds(kRegistry), (std::vector<std::string>{"test.entry", "test.entry.after"}));
    EXPECT_EQ(Nodes().FindRegistryEntry(Id(kRegistry), Id("test.entry")), Data(Int64(5)));
    // The addresses are compared: the lookup hands out the very table that was declared, not a
    // copy.
    EXPECT_EQ(Nodes().FindDataType(Id("test.datatype.module")), &ModuleTypeTable());
    // Declared data types also show up as entries of the data type registry. The list holds the
    // module's type alone, while the built-in colour type is found by lookup without being listed.
    EXPECT_EQ(kxtest::RegistryEntryIds(registry::kDataTypes), std::vector<std::string>{"test.datatype.module"});
    EXPECT_NE(Nodes().FindDataType(Id(types::kColor)), nullptr) << "built-in types need no module";

    EXPECT_EQ(initialised, 0) << "classes are resolved on first use";
    // This first lookup runs the initialiser. The second one returns the same reference, and the
    // counter stays at 1.
    ClassRef cls = Nodes().FindClass(Id("test.class"));
    EXPECT_FALSE(cls->IsNull());
    EXPECT_EQ(Nodes().FindClass(Id("test.class")), cls);
    EXPECT_EQ(initialised, 1);
    // A failed initialiser and an unknown id give the same answer: a reference that can be
    // dereferenced to a null class. Callers test IsNull() on the class, and the cause of the
    // failure is not visible here.
    EXPECT_TRUE(Nodes().FindClass(Id("test.class.failing"))->IsNull());
    EXPECT_TRUE(Nodes().FindClass(Id("test.class.none"))->IsNull());
    // The object was declared by the id of its class alone, so the host creates it. A second
    // lookup returns the same object, not a new one.
    Result<ObjectRef> object = Nodes().FindDeclaredObject(Id("test.object"));
    ASSERT_TRUE(object);
    EXPECT_EQ((*object)->GetClass().GetId(), Id("test.class"));
    EXPECT_EQ(*Nodes().FindDeclaredObject(Id("test.object")), *object);
    EXPECT_TRUE(Nodes().EvaluateDescriptionExpression("test.fn()", Id(), nullptr));
    EXPECT_EQ(kxtest::NodeSystemLeftovers(), "") << "declared entries go with their module, not with the test";

    // Publishing the module again replaces what it declared before.
    d.registryEntries.erase(d.registryEntries.begin() + 1);
    ASSERT_TRUE(Nodes().PublishModuleDeclarations(d));
    EXPECT_EQ(kxtest::RegistryEntryIds(kRegistry), (std::vector<std::string>{"test.entry", "test.entry.after"}));
    // Publishing again has dropped the resolved class too, so this lookup runs the initialiser
    // once more and the counter goes from 1 to 2.
    EXPECT_EQ(Nodes().FindClass(Id("test.class"))->IsNull(), false);
    EXPECT_EQ(initialised, 2);

    // Revoking takes back every kind of declaration. The lookups then answer in their own ways: a
    // null pointer for data types and components, a null class, a failed result for the object and
    // Unresolved for the expression.
    Nodes().RevokeModuleDeclarations(kModule);
    EXPECT_TRUE(kxtest::PublishedModules().empty());
    EXPECT_TRUE(kxtest::RegistryEntryIds(kRegistry).empty());
    EXPECT_TRUE(kxtest::RegistryEntryIds(registry::kDataTypes).empty());
    EXPECT_EQ(Nodes().FindDataType(Id("test.datatype.module")), nullptr);
    EXPECT_EQ(Nodes().FindComponent(Id("test.component")), nullptr);
    EXPECT_TRUE(Nodes().FindClass(Id("test.class"))->IsNull());
    EXPECT_FALSE(Nodes().FindDeclaredObject(Id("test.object")));
    EXPECT_EQ(Nodes().EvaluateDescriptionExpression("test.fn()", Id(), nullptr).GetError().GetKind(),
              ErrorKind::Unresolved);
}

TEST(NodeHostDeclarations, TheModuleFolderIsAFileUrl)
{
    // A module without a known folder gives an empty URL text, not an error.
    EXPECT_EQ(Nodes().GetModuleFolderUrl("lorvane4kx").text, "");
    kxtest::SetModuleFolder("lorvane4kx", "/opt/plugins/lorvane4kx");
    EXPECT_EQ(Nodes().GetModuleFolderUrl("lorvane4kx").text, "file:///opt/plugins/lorvane4kx");
}

// A handle stands for the one insertion that returned it, not for the id. Releasing it after
// another insertion has replaced the entry must leave the newer value alone.
TEST(NodeHostRegistries, HandlesReleaseTheirOwnEntryOnly)
{
    const Id registryId(kRegistry), entry("test.entry");
    // The last argument says whether an existing entry may be replaced. With false an occupied id
    // is refused, as the next insertion shows.
    Result<Registration> first = Nodes().InsertRegistryEntry(registryId, entry, Data(Int64(1)), false);
    ASSERT_TRUE(first);
    Result<Registration> refused = Nodes().InsertRegistryEntry(registryId, entry, Data(Int64(2)), false);
    EXPECT_EQ(refused.GetError().GetKind(), ErrorKind::IllegalArgument);
    // The refused insertion has left the first value in place: 1, not 2.
    EXPECT_EQ(Nodes().FindRegistryEntry(registryId, entry), Data(Int64(1)));
    // An entry inserted directly is reported by its id while its handle is unreleased. Entries
    // declared by a module are not reported this way.
    EXPECT_NE(kxtest::NodeSystemLeftovers().find("test.entry"), std::string::npos);

    Result<Registration> second = Nodes().InsertRegistryEntry(registryId, entry, Data(Int64(3)), true);
    ASSERT_TRUE(second);
    // The first handle belongs to the value 1, which the value 3 has replaced, so this release
    // does nothing.
    first->Release();
    EXPECT_EQ(Nodes().FindRegistryEntry(registryId, entry), Data(Int64(3))) << "the replaced entry's handle is spent";
    second->Release();
    // Releasing a second time is harmless. Cleanup code such as the TearDown of a fixture can
    // release handles without tracking which ones are already spent.
    second->Release();
    EXPECT_TRUE(Nodes().FindRegistryEntry(registryId, entry).IsEmpty());
    EXPECT_TRUE(Nodes().GetRegistryEntryIds(registryId).empty());

    // The refusal is set for one registry by name. The same entry id still goes into another
    // registry.
    kxtest::RefuseRegistryInserts(kRegistry);
    EXPECT_EQ(Nodes().InsertRegistryEntry(registryId, entry, Data(true), false).GetError().GetKind(),
              ErrorKind::OutOfMemory);
    EXPECT_TRUE(Nodes().InsertRegistryEntry(Id("test.registry.other"), entry, Data(true), false));
    // The entry in the other registry was never released by hand. After the reset the leftover
    // report is empty all the same.
    kxtest::ResetNodeSystem();
    EXPECT_EQ(kxtest::NodeSystemLeftovers(), "");
}

// The base classes are what node systems and node spaces derive from. The node system base says
// yes to each implementation and variant asked for here and offers no substitute; the node space
// base keeps the data it was initialised with.
TEST(NodeHostClasses, TheBaseClassesAnswerPlainly)
{
    ClassRef nodeSystem = Nodes().FindClass(Id(kBaseNodeSystemClassId));
    ASSERT_FALSE(nodeSystem->IsNull());
    Result<ObjectRef> nsc = nodeSystem->Create();
    ASSERT_TRUE(nsc);
    const Result<bool> impl = CallMethod<bool, const Id&>(**nsc, ifc::kNodeSystemClass, ifc::kSupportsImpl, Id("any.impl"));
    EXPECT_TRUE(impl.IsOk() && *impl);
    const std::vector<Id> variant{Id("a")};
    const Result<bool> supports =
        CallMethod<bool, const std::vector<Id>&>(**nsc, ifc::kNodeSystemClass, ifc::kSupportsVariant, variant);
    EXPECT_TRUE(supports.IsOk() && *supports);
    // No substitute is a successful result that holds an empty id, so a caller has to check for
    // the error and for the empty id separately.
    const Result<Id> substitute =
        CallMethod<Id, const std::vector<Id>&>(**nsc, ifc::kNodeSystemClass, ifc::kSubstituteVariant, variant);
    EXPECT_TRUE(substitute.IsOk() && substitute->IsEmpty());

    ClassRef space = Nodes().FindClass(Id(kBaseNodeSpaceClassId));
    Result<ObjectRef> s = space->Create();
    ASSERT_TRUE(s);
    DataDictionary data;
    (void)data.Set(Id("test.key"), Data(Int64(4)));
    // The doubled parentheses keep the commas between the template arguments from splitting the
    // macro's argument. The method takes its dictionary by value, so a copy is passed and the
    // original stays for the comparison at the end.
    ASSERT_TRUE((CallMethod<void, DataDictionary>(**s, ifc::kNodeSpace, ifc::kNodeSpaceInit, DataDictionary(data))));
    // This method returns a bare pointer, so it is fetched from the method table by interface id
    // and index and called by hand. Table entries are stored without their type: the cast has to
    // name the exact function type, or the call is undefined. The stored context goes in as the
    // second argument.
    const MethodEntry& getData = space->GetTables().Find(Id(ifc::kNodeSpace))->methods[ifc::kNodeSpaceGetData];
    const DataDictionary* stored = reinterpret_cast<ifc::NodeSpaceGetDataFn*>(getData.function)(**s, getData.context);
    ASSERT_TRUE(stored);
    EXPECT_EQ(*stored, data);
}

// --- Expressions ---

struct Received {
    // The typed arguments as the function saw them, without the delegate.
    std::vector<Data> values;
    Result<Data> delegateAnswer;
};

// Arguments are matched to the declared parameters by position and turned into the declared types
// before the function is called.
TEST(NodeHostExpressions, ArgumentsAreTypedByTheDeclaredParameters)
{
    Received received;
    DescriptionFunctionDeclaration f;
    f.id = Id("test.visible@2f5e3428ca9b1225");
    f.resultType = Id(types::kBool);
    // Three parameters are declared, but two values arrive. The delegate is handed over as
    // args.getValue and takes no place in args.values.
    f.parameters = {{Id(types::kString), "nodeId"}, {Id(types::kInt), "index"}, {Id("test.delegate"), "getValueDelegate"}};
    // An opaque pointer that the host passes back as the first argument of invoke. It points to a
    // local of this test, so the module is revoked before the test ends.
    f.function = &received;
    f.invoke = [](const void* fn, const DescriptionFunctionArguments& args) -> Result<Data> {
        // Casting the const away is allowed because the object behind the pointer was not declared
        // const.
        auto* r = static_cast<Received*>(const_cast<void*>(fn));
        r->values = args.values;
        r->delegateAnswer = args.getValue(Id("test.port"), 3);
        return Data(true);
    };
    ModuleDeclarations d;
    d.moduleId = kModule;
    d.descriptionFunctions.push_back(f);
    ASSERT_TRUE(Nodes().PublishModuleDeclarations(d));

    // Port and flags are joined in the answer, so the text test.port/3 proves that both arguments
    // reached the delegate.
    GetValueDelegate getValue = [](const Id& port, UInt32 flags) -> Result<Data> {
        return Data(port.GetString() + "/" + std::to_string(flags));
    };
    // Arguments are separated by semicolons. The $NODEID$ inside the quotes is replaced by the id
    // passed next to the expression, so the function receives node@7, and -12 arrives as an Int64.
    Result<Data> answer =
        Nodes().EvaluateDescriptionExpression("test.visible(\"$NODEID$\"; -12; getvaluedelegate)", Id("node@7"), getValue);
    ASSERT_TRUE(answer) << answer.GetError().ToString();
    EXPECT_EQ(*answer, Data(true));
    ASSERT_EQ(received.values.size(), 2u);
    EXPECT_EQ(received.values[0], Data(HostString("node@7")));
    EXPECT_EQ(received.values[1], Data(Int64(-12)));
    EXPECT_EQ(*received.delegateAnswer, Data(std::string("test.port/3")));

    struct Case {
        const char* expression;
        ErrorKind kind;
    };
    // Unresolved means that no declared function fits: the name is unknown, or two arguments are
    // given where three are declared. IllegalArgument covers the rest: an argument of the wrong
    // type, a missing parenthesis or quote, text after the call and a name without a call.
    for (const Case& c : {Case{"test.visible(1;2;getvaluedelegate)", ErrorKind::IllegalArgument},
                          Case{"test.visible(\"a\";\"b\";getvaluedelegate)", ErrorKind::IllegalArgument},
                          Case{"test.visible(\"a\";2)", ErrorKind::Unresolved},
                          Case{"test.hidden(\"a\";2;getvaluedelegate)", ErrorKind::Unresolved},
                          Case{"test.visible(\"a\";2;getvaluedelegate", ErrorKind::IllegalArgument},
                          Case{"test.visible(\"a;2;getvaluedelegate)", ErrorKind::IllegalArgument},
                          Case{"test.visible(\"a\";2;getvaluedelegate) && x", ErrorKind::IllegalArgument},
                          Case{"test.visible", ErrorKind::IllegalArgument}})
        EXPECT_EQ(Nodes().EvaluateDescriptionExpression(c.expression, Id("n"), getValue).GetError().GetKind(), c.kind)
            << c.expression;
    EXPECT_EQ(Nodes().EvaluateDescriptionExpression("test.visible(\"a\";2;getvaluedelegate)", Id("n"), nullptr)
                  .GetError()
                  .GetKind(),
              ErrorKind::IllegalArgument)
        << "no delegate to hand on";
    Nodes().RevokeModuleDeclarations(kModule);
}

// --- Main thread and console ---

TEST(NodeHostMainThread, JobsRunInOrderAlsoThoseQueuedByJobs)
{
    std::vector<int> ran;
    // The first job queues another one while the queue is being run. That job goes to the back, so
    // the order is 1, 2, 3 and not 1, 3, 2.
    ASSERT_TRUE(Nodes().EnqueueMainThreadJob([&] {
        ran.push_back(1);
        (void)Nodes().EnqueueMainThreadJob([&] { ran.push_back(3); });
    }));
    ASSERT_TRUE(Nodes().EnqueueMainThreadJob([&] { ran.push_back(2); }));
    // Jobs still waiting count as leftovers, so a test that queues jobs has to run them. The check
    // must come before the run below empties the queue.
    EXPECT_NE(kxtest::NodeSystemLeftovers().find("main-thread job"), std::string::npos);
    // The count includes the job added during the run: two queued here and one by the first job.
    EXPECT_EQ(kxtest::RunMainThreadJobs(), 3u);
    EXPECT_EQ(ran, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(kxtest::PendingMainThreadJobs(), 0u);

    // An empty function is refused when it is queued, so it cannot fail later, when the queue is
    // run.
    EXPECT_FALSE(Nodes().EnqueueMainThreadJob(nullptr));
    kxtest::RefuseMainThreadJobs(true);
    EXPECT_EQ(Nodes().EnqueueMainThreadJob([] {}).GetError().GetKind(), ErrorKind::OutOfMemory);
}

TEST(NodeHostConsole, AnErrorReportIsACriticalConsoleLineWithItsSource)
{
    // Lines from earlier tests would spoil the count below.
    kxhost::Runtime().ClearConsole();
    Nodes().ReportError(Error(ErrorKind::IllegalState, "source/nodes/NModule", 128, "@Space not ready"));
    // A default-made error stands for no error. It must add no console line, no debugger break and
    // no record, which is why each count below is 1 after two calls.
    Nodes().ReportError(Error());
    const std::vector<kxhost::ConsoleLine> console = kxhost::Runtime().Console();
    ASSERT_EQ(console.size(), 1u) << "no error, no report";
    EXPECT_EQ(console[0].outputClass, CONSOLE_CRITICAL);
    EXPECT_NE(console[0].text.find("Space not ready"), std::string::npos);
    // The source is printed as path and line joined by a colon.
    EXPECT_NE(console[0].text.find("source/nodes/NModule:128"), std::string::npos);
    EXPECT_EQ(kxtest::DebuggerBreaks(), 1u);
    ASSERT_EQ(kxtest::ReportedErrors().size(), 1u);
    // The record keeps the kind as its text id, not as the enum value.
    EXPECT_EQ(kxtest::ReportedErrors()[0].kindId, "zentor.error.illegalstate");
    EXPECT_EQ(kxtest::ReportedErrors()[0].line, 128);
}

// --- UI conversions ---

struct ConversionCalls {
    std::vector<std::string> calls;
};
// The conversion functions are plain functions in a method table and cannot capture anything, so
// their calls are counted in a global. The test that uses it resets it first.
ConversionCalls g_conversion;

// Creates one parameter of a classic description. The settings are filled first, so a failing
// filler returns its error before the description or the map has changed. The record in the map
// then ties the parameter id back to its port path and data type.
Result<void> UiCreate(Object&, const void*, ParameterDescription& description, const DataDictionary& data,
                      const DataDictionary& gui, const DescriptionId& parameterId, const DescriptionId& groupId,
                      const UiSettingsFiller& filler, UiConversionMap& map, const std::vector<Id>& parentPath)
{
    BaseContainer settings;
    if (Result<void> filled = filler(settings); filled.IsError())
        return filled;
    description.AddParameter(parameterId, settings, groupId);
    UiConversionRecord record;
    // The port path is the parent path with the port's own identifier at the end: {parent} and
    // test.port give {parent, test.port}.
    record.portPath = parentPath;
    record.portPath.push_back(gui.GetOr<Id>(Id(attr::kIdentifier), Id()));
    record.dataType = data.GetOr<Id>(Id(attr::kDataType), Id());
    map.SetRecord(parameterId, std::move(record));
    g_conversion.calls.push_back("create");
    return {};
}

Result<void> UiToHost(Object&, const void*, HostVariant& classic, const Data& value)
{
    // GetPtr gives null when the value holds another type. The function then returns an error and
    // leaves the output variant as it was.
    const HostString* s = value.GetPtr<HostString>();
    if (!s)
        return ZENTOR_ERROR(IllegalState);
    classic = HostVariant(*s);
    return {};
}

Result<Data> UiFromHost(Object&, const void*, const HostVariant& classic)
{
    return Data(classic.GetString());
}

// Puts the three functions into the slots of the conversion interface. The context is stored
// beside each function and passed back as the second argument of each call.
bool FillUi(ClassTables& tables, const void* context, void*)
{
    InterfaceTable& t = tables.Require(Id(ifc::kUiConversion), ifc::kUiConversionMethodCount);
    t.methods[ifc::kUiCreateDescriptionParameter] = {ToMethod(&UiCreate), context};
    t.methods[ifc::kUiConvertToHostValue] = {ToMethod(&UiToHost), context};
    t.methods[ifc::kUiConvertFromHostValue] = {ToMethod(&UiFromHost), context};
    return true;
}

TEST(NodeHostUiConversions, TheGuiTypeIdChoosesTheConversion)
{
    g_conversion = {};
    ComponentDeclaration c;
    c.id = Id("test.ui.text");
    c.interfaces = {Id(ifc::kUiConversion)};
    c.fillMethodTable = &FillUi;
    // The component is given to the builder directly, without being published in a module, so
    // there is nothing to revoke at the end.
    ClassBuilder builder(Id("test.ui.text"));
    ASSERT_TRUE(builder.AddComponent(c));
    Result<ClassRef> cls = builder.Finalize();
    ASSERT_TRUE(cls);
    // The registry maps a GUI type id to a conversion object. The entry id has to equal the GUI
    // type id that the dictionary below names, as that is how the host finds it.
    Result<Registration> entry = Nodes().InsertRegistryEntry(Id(registry::kUiConversions), Id("test.ui.text"),
                                                             Data(*(*cls)->Create()), false);
    ASSERT_TRUE(entry);

    DataDictionary data, gui;
    (void)data.Set(Id(attr::kDataType), Data(Id(types::kString)));
    (void)gui.Set(Id(attr::kIdentifier), Data(Id("test.port")));
    (void)gui.Set(Id(attr::kGuiTypeId), Data(Id("test.ui.text")));
    ParameterDescription description;
    UiConversionMap map;
    const DescriptionId parameter(DescLevel{5, 130, 0});
    int filled = 0;
    // The given filler reaches UiCreate through the host and runs once.
    ASSERT_TRUE(kxtest::CreateClassicParameter(description, data, gui, parameter, DescriptionId(1), map, {Id("parent")},
                                               [&](BaseContainer&) {
                                                   ++filled;
                                                   return Result<void>();
                                               }));
    EXPECT_EQ(filled, 1);
    EXPECT_EQ(description.GetCount(), 1);
    ASSERT_NE(map.FindRecord(parameter), nullptr);
    EXPECT_EQ(map.FindRecord(parameter)->portPath, (std::vector<Id>{Id("parent"), Id("test.port")}));
    // UiCreate calls its filler without checking it, so the host has to supply one even when the
    // caller passes none.
    ASSERT_TRUE(kxtest::CreateClassicParameter(description, data, gui, parameter, DescriptionId(1), map, {}))
        << "the host has a filler of its own";

    HostVariant classic;
    ASSERT_TRUE(kxtest::ConvertToClassicValue(Id("test.ui.text"), classic, Data(HostString("abc"))));
    EXPECT_EQ(classic.GetString().ToUtf8(), "abc");
    // UiToHost finds no string in an Int64, and its error comes out of the host call unchanged.
    EXPECT_EQ(kxtest::ConvertToClassicValue(Id("test.ui.text"), classic, Data(Int64(1))).GetError().GetKind(),
              ErrorKind::IllegalState);
    EXPECT_EQ(*kxtest::ConvertFromClassicValue(Id("test.ui.text"), HostVariant(HostString("x"))),
              Data(HostString("x")));

    (void)gui.Set(Id(attr::kGuiTypeId), Data(Id("test.ui.none")));
    EXPECT_EQ(kxtest::CreateClassicParameter(description, data, gui, parameter, DescriptionId(1), map, {})
                  .GetError()
                  .GetKind(),
              ErrorKind::Unresolved);
    // The two successful creations are counted. The unknown GUI type failed before any conversion
    // was called.
    EXPECT_EQ(g_conversion.calls.size(), 2u);
    entry->Release();
}

} // namespace
