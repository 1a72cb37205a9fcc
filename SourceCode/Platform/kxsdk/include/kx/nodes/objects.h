// The host node framework's object system: components with per-interface method tables, classes
// built from components, counted objects, registries with release handles, and the static
// declarations a module publishes when it attaches to the host.
#pragma once
#include "kx/nodes/core.h"

#include <atomic>
#include <map>

namespace zentor {

class Object;
class Class;
using ObjectRef = std::shared_ptr<Object>;
using ClassRef = std::shared_ptr<const Class>;
using ObjectWeakRef = std::weak_ptr<Object>;

// --- Method tables --------------------------------------------------------------------------------

// One method of an interface table: a function and its context. The function's first two
// parameters are the object and the context: R (*)(Object& self, const void* context, Args...).
struct MethodEntry {
    void (*function)() = nullptr;
    const void* context = nullptr;
};

struct InterfaceTable {
    Id interfaceId;
    std::vector<MethodEntry> methods;
};

// The tables of a class, one per interface it implements.
class ClassTables {
public:
    InterfaceTable* Find(const Id& interfaceId);
    const InterfaceTable* Find(const Id& interfaceId) const;
    // Adds an empty table of `methodCount` entries (or answers the existing one).
    InterfaceTable& Require(const Id& interfaceId, size_t methodCount);
    const std::vector<InterfaceTable>& GetTables() const { return m_tables; }

private:
    std::vector<InterfaceTable> m_tables;
};

template <class F>
void (*ToMethod(F* function))()
{
    return reinterpret_cast<void (*)()>(function);
}

// The host's interfaces and their method orders.
namespace interfaces {
// Every object: 8 methods.
constexpr const char* kObject = "zentor.ObjectInterface";
enum ObjectMethod : size_t {
    kInitObject, kDestructObject, kCopyFrom, kIsEqual, kCompare, kGetHashCode, kToString, kGetInterfaces,
    kObjectMethodCount
};
// Node system classes: 12 methods.
constexpr const char* kNodeSystemClass = "zentor.node.interface.nodesystemclass";
enum NodeSystemClassMethod : size_t {
    kCreateNodeSystem, kFinalizeModification, kGetGraphAttribute, kGetGraphAttributeFlags, kNeedsAttribute,
    kGetConversionFlags, kConvert, kSupportsImpl, kSupportsVariant, kSubstituteVariant, kInstantiateImpl,
    kGetSpecialFlags, kNodeSystemClassMethodCount
};
// Signatures the host calls.
using SupportsImplFn = Result<bool>(Object& self, const void* context, const Id& implementationId);
using SupportsVariantFn = Result<bool>(Object& self, const void* context, const std::vector<Id>& ids);
using SubstituteVariantFn = Result<Id>(Object& self, const void* context, const std::vector<Id>& ids);

// Node spaces: Init (with the node-space data, taken over).
constexpr const char* kNodeSpace = "zentor.nodes.NodeSpaceInterface";
enum NodeSpaceMethod : size_t { kNodeSpaceInit, kNodeSpaceGetData, kNodeSpaceMethodCount };
using NodeSpaceInitFn = Result<void>(Object& self, const void* context, DataDictionary spaceData);
using NodeSpaceGetDataFn = const DataDictionary*(Object& self, const void* context);
// The object interface's text entry (Object::ToString).
using ObjectToStringFn = Result<std::string>(Object& self, const void* context);
} // namespace interfaces

// Calls method `index` of interface `interfaceId` on the object; an unresolved error when the
// object's class lacks the interface or the entry is empty.
template <class R, class... A>
Result<R> CallMethod(Object& self, const char* interfaceId, size_t index, A&&... args);

// --- Components and classes -----------------------------------------------------------------------

// A component as a module declares it: the interfaces it implements, the size of its data and
// the filler that writes its entries into a class's tables.
struct ComponentDeclaration {
    Id id;
    std::vector<Id> interfaces;
    size_t dataSize = 0;
    size_t dataAlignment = alignof(std::max_align_t);
    void (*construct)(void* data) = nullptr;                 // null: zero-filled
    void (*copy)(void* target, const void* source) = nullptr; // null: bytes copied
    void (*destruct)(void* data) = nullptr;
    // Called when a class with the component is finalised: tables as they stand (base classes and
    // earlier components filled in), the component's context, and a place of dataSize bytes in
    // the component's per-class storage for a copy of the tables before it (null when the
    // component keeps none). False fails the class.
    bool (*fillMethodTable)(ClassTables& tables, const void* context, void* copyPlace) = nullptr;
    size_t classStorageSize = 0; // bytes of the per-class copy place
    const char* sourceFile = "";
};

// A class: its components in order, its tables and its per-class storage. Built with
// ClassBuilder and then immutable.
class Class {
public:
    const Id& GetId() const { return m_id; }
    bool IsNull() const { return m_components.empty() && m_id.IsEmpty(); }
    const ClassTables& GetTables() const { return m_tables; }
    // The context a component's functions receive: identifies the component inside this class.
    const void* GetComponentContext(const Id& componentId) const;
    // The class storage of a component (its copy place).
    const void* GetComponentClassStorage(const void* context) const;
    bool HasComponent(const Id& componentId) const;
    // Class comparison: same id.
    friend bool operator==(const Class& a, const Class& b) { return a.m_id == b.m_id; }

    // A new object of the class; the null class and failed constructions give an error.
    Result<ObjectRef> Create() const;

private:
    friend class ClassBuilder;
    friend class Object;
    struct ComponentSlot {
        ComponentDeclaration declaration;
        size_t dataOffset = 0;
        std::vector<unsigned char> classStorage;
    };
    Id m_id;
    std::vector<ComponentSlot> m_components;
    size_t m_objectDataSize = 0;
    size_t m_objectDataAlignment = 1;
    ClassTables m_tables;
    std::weak_ptr<const Class> m_self;
};

// Builds a class: base classes (their components and tables), then components, then Finalize.
class ClassBuilder {
public:
    explicit ClassBuilder(const Id& id);
    Result<void> AddBase(const ClassRef& base);
    Result<void> AddComponent(const ComponentDeclaration& component);
    // Runs the fillers in order; the first failure is the result and the class is dropped.
    Result<ClassRef> Finalize();

private:
    std::shared_ptr<Class> m_class;
};

// The host's null class (creation fails with an unresolved error).
ClassRef NullClass();

// A counted object of a class, with one data block per component.
class Object : public std::enable_shared_from_this<Object> {
public:
    ~Object();
    const Class& GetClass() const { return *m_class; }
    ClassRef GetClassRef() const { return m_class; }
    // The data block of the component that `context` identifies (from a method's context).
    void* GetComponentData(const void* context);
    const void* GetComponentData(const void* context) const;
    // The data block of a component by id; null when the class has no such component.
    void* FindComponentData(const Id& componentId);
    template <class T>
    T* FindComponent(const Id& componentId)
    {
        return static_cast<T*>(FindComponentData(componentId));
    }
    // A new object of the same class with copies of every component's data.
    Result<ObjectRef> Clone() const;
    // The object interface's text (its ToString entry), else "<class id>@<address>".
    std::string ToString();

private:
    friend class Class;
    Object() = default;
    ClassRef m_class;
    std::unique_ptr<unsigned char[]> m_data;
};

template <class R, class... A>
Result<R> CallMethod(Object& self, const char* interfaceId, size_t index, A&&... args)
{
    const InterfaceTable* table = self.GetClass().GetTables().Find(Id(interfaceId));
    if (!table || index >= table->methods.size() || !table->methods[index].function)
        return Error(ErrorKind::Unresolved, __FILE__, __LINE__,
                     std::string("@Interface ") + interfaceId + " method not available");
    using Fn = Result<R>(Object&, const void*, A...);
    const MethodEntry& e = table->methods[index];
    return reinterpret_cast<Fn*>(e.function)(self, e.context, std::forward<A>(args)...);
}

namespace detail {
template <class T>
struct IsResult : std::false_type {};
template <class T>
struct IsResult<Result<T>> : std::true_type {};
} // namespace detail

// Calls method `index` as a function of type Fn (one of the signatures of interfaces::), so the
// arguments convert to its declared parameters (CallMethod takes their types from the call and
// must match the entry exactly). A missing entry gives the unresolved error, or a value-initialised
// answer for an Fn that does not answer a Result.
template <class Fn, class... A>
auto CallMethodAs(Object& self, const char* interfaceId, size_t index, A&&... args)
{
    using R = std::invoke_result_t<Fn*, Object&, const void*, A...>;
    const InterfaceTable* table = self.GetClass().GetTables().Find(Id(interfaceId));
    if (!table || index >= table->methods.size() || !table->methods[index].function) {
        if constexpr (detail::IsResult<R>::value)
            return R(Error(ErrorKind::Unresolved, __FILE__, __LINE__,
                           std::string("@Interface ") + interfaceId + " method not available"));
        else
            return R{};
    }
    const MethodEntry& e = table->methods[index];
    return reinterpret_cast<Fn*>(e.function)(self, e.context, std::forward<A>(args)...);
}

// --- Declarations at module load ------------------------------------------------------------------

// A class declaration: the id and the initialiser that builds the class when it is first resolved.
struct ClassDeclaration {
    Id id;
    std::function<Result<ClassRef>()> initializer;
};

// A registry entry declared with the module: the host creates it when it publishes the module's
// declarations and erases it when it unloads them.
struct RegistryEntryDeclaration {
    Id registryId;
    Id entryId;
    std::function<Result<Data>()> create;
    const char* sourceFile = "";
    Int32 sourceLine = 0;
};

// An object declared under an id, made from a class when first resolved.
struct ObjectDeclaration {
    Id id;
    Id classId;
};

// A description function: its id (name "@" signature tag), flags, result type, parameters and
// the function behind it. The host calls `invoke` with the function and the arguments.
struct DescriptionFunctionParameter {
    Id dataType;
    std::string name;
};
using GetValueDelegate = std::function<Result<Data>(const Id& portId, UInt32 flags)>;
struct DescriptionFunctionArguments {
    std::vector<Data> values; // in parameter order; the get-value delegate is passed apart
    GetValueDelegate getValue;
};
struct DescriptionFunctionDeclaration {
    Id id;
    UInt32 flags = 0;
    Id resultType;
    std::vector<DescriptionFunctionParameter> parameters;
    const void* function = nullptr;
    std::function<Result<Data>(const void* function, const DescriptionFunctionArguments& args)> invoke;
};

// A module's static declarations, collected at load and handed to the host when the module
// attaches (kx::PublishStaticRegistrations), taken back when it unloads.
struct ModuleDeclarations {
    std::string moduleId;
    std::vector<ComponentDeclaration> components;
    std::vector<ClassDeclaration> classes;
    std::vector<const DataType*> dataTypes;
    std::vector<RegistryEntryDeclaration> registryEntries;
    std::vector<ObjectDeclaration> objects;
    std::vector<DescriptionFunctionDeclaration> descriptionFunctions;
};

// The declarations of this side (module or host); static initialisers add to them. The module id
// is "lorvane4kx" for the plug-in.
ModuleDeclarations& StaticDeclarations();
// The module sets its id before it attaches ("lorvane4kx"); declarations are published under it.
void SetStaticModuleId(const std::string& moduleId);
bool DeclareComponent(ComponentDeclaration declaration);
bool DeclareClass(ClassDeclaration declaration);
bool DeclareDataType(const DataType& type);
bool DeclareRegistryEntry(RegistryEntryDeclaration declaration);
bool DeclareObject(ObjectDeclaration declaration);
bool DeclareDescriptionFunction(DescriptionFunctionDeclaration declaration);

// --- Registries -----------------------------------------------------------------------------------

// A run-time registration: releasing it (once) removes the entry from its registry.
class Registration {
public:
    Registration() = default;
    Registration(std::function<void()> release) : m_release(std::move(release)) {}
    Registration(Registration&& other) noexcept : m_release(std::move(other.m_release)) { other.m_release = nullptr; }
    Registration& operator=(Registration&& other) noexcept;
    Registration(const Registration&) = delete;
    Registration& operator=(const Registration&) = delete;
    ~Registration() = default; // does not release: the owner decides
    bool IsEmpty() const { return !m_release; }
    void Release();
    // The release function alone, for lists of {handle, release function}.
    std::function<void()> TakeRelease();

private:
    std::function<void()> m_release;
};

} // namespace zentor
