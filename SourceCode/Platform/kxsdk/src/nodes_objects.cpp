// Object system of the host node framework: method tables, classes built from components,
// objects with one data block per component, the static declarations of this side and
// registration handles.
#include "kx/nodes.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>

namespace zentor {

// --- Method tables --------------------------------------------------------------------------------

InterfaceTable* ClassTables::Find(const Id& interfaceId)
{
    for (InterfaceTable& t : m_tables)
        if (t.interfaceId == interfaceId)
            return &t;
    return nullptr;
}

const InterfaceTable* ClassTables::Find(const Id& interfaceId) const
{
    for (const InterfaceTable& t : m_tables)
        if (t.interfaceId == interfaceId)
            return &t;
    return nullptr;
}

// Finds the table for an interface or creates it, then makes sure it has at least methodCount
// places.
InterfaceTable& ClassTables::Require(const Id& interfaceId, size_t methodCount)
{
    InterfaceTable* table = Find(interfaceId);
    if (!table) {
        m_tables.push_back(InterfaceTable{interfaceId, {}});
        table = &m_tables.back();
    }
    // Tables just grow. A later request with a smaller count, or with 0 for an interface of
    // unknown size, leaves filled entries alone.
    if (table->methods.size() < methodCount)
        table->methods.resize(methodCount);
    return *table;
}

namespace {

// Method counts of the host's own interfaces, so that a filler finds a full table for every
// interface its component lists; other interfaces start empty and the filler sizes them.
size_t KnownMethodCount(const Id& interfaceId)
{
    struct Known {
        const char* id;
        size_t count;
    };
    static const Known known[] = {
        {interfaces::kObject, interfaces::kObjectMethodCount},
        {interfaces::kNodeSystemClass, interfaces::kNodeSystemClassMethodCount},
        {interfaces::kNodeSpace, interfaces::kNodeSpaceMethodCount},
        {interfaces::kDescriptionDatabase, interfaces::kDescriptionDatabaseMethodCount},
        {interfaces::kUiConversion, interfaces::kUiConversionMethodCount},
        {interfaces::kNodeMaterialImport, interfaces::kNodeMaterialImportMethodCount},
    };
    for (const Known& k : known)
        if (interfaceId.GetString() == k.id)
            return k.count;
    return 0;
}

bool IsPowerOfTwo(size_t v)
{
    // A power of two has a single bit set: 8 & 7 is 0, while 12 & 11 is 8. Zero is excluded
    // separately, as it would pass the bit test.
    return v != 0 && (v & (v - 1)) == 0;
}

size_t AlignUp(size_t v, size_t alignment)
{
    // Rounds up by clearing the low bits, which works for powers of two alone. With v = 13 and
    // alignment 8, 20 with its low three bits cleared gives 16.
    return (v + alignment - 1) & ~(alignment - 1);
}

// Bytes of the per-class copy place a component's filler receives.
size_t CopyPlaceSize(const ComponentDeclaration& d)
{
    // A component that names no class storage size gets a place as large as its object data. If
    // both sizes are 0, the filler receives a null pointer.
    return d.classStorageSize ? d.classStorageSize : d.dataSize;
}

} // namespace

// --- Classes --------------------------------------------------------------------------------------

const void* Class::GetComponentContext(const Id& componentId) const
{
    for (const ComponentSlot& slot : m_components)
        if (slot.declaration.id == componentId)
            return &slot;
    return nullptr;
}

// The context is compared with each slot and not cast, so one that belongs to another class yields
// null.
const void* Class::GetComponentClassStorage(const void* context) const
{
    for (const ComponentSlot& slot : m_components)
        if (&slot == context)
            return slot.classStorage.empty() ? nullptr : slot.classStorage.data();
    return nullptr;
}

bool Class::HasComponent(const Id& componentId) const
{
    return GetComponentContext(componentId) != nullptr;
}

namespace {

// One block for all component data, aligned for the most demanding component.
struct ObjectBlock {
    std::unique_ptr<unsigned char[]> storage;
    unsigned char* base = nullptr;
};

ObjectBlock AllocateBlock(size_t size, size_t alignment)
{
    ObjectBlock block;
    // operator new[] guarantees just the default alignment, so a stricter one needs spare bytes to
    // shift the start. At least one byte is requested even when no component has data.
    const size_t extra = alignment > __STDCPP_DEFAULT_NEW_ALIGNMENT__ ? alignment : 0;
    block.storage.reset(new unsigned char[(size ? size : 1) + extra]);
    const std::uintptr_t raw = reinterpret_cast<std::uintptr_t>(block.storage.get());
    // With alignment 64 and a raw address of 0x1010, the next boundary is 0x1040, so the base lies
    // 48 bytes into the storage.
    block.base = block.storage.get() + (AlignUp(size_t(raw), alignment) - size_t(raw));
    return block;
}

// Recomputes the base from the storage, since an object keeps just the owning pointer. The formula
// must stay the same as in AllocateBlock, or component data would be looked for at the wrong
// place.
unsigned char* AlignedBase(const std::unique_ptr<unsigned char[]>& storage, size_t alignment)
{
    if (!storage)
        return nullptr;
    const std::uintptr_t raw = reinterpret_cast<std::uintptr_t>(storage.get());
    return storage.get() + (AlignUp(size_t(raw), alignment) - size_t(raw));
}

} // namespace

// Lays out one block, constructs each component at its offset and gives the object its class last.
Result<ObjectRef> Class::Create() const
{
    if (IsNull())
        return Error(ErrorKind::Unresolved, __FILE__, __LINE__, "@The null class cannot create objects");
    // The link to itself is weak, so a class does not keep itself alive. It is set at the end of
    // Finalize, so a class that has not got that far cannot create objects.
    ClassRef self = m_self.lock();
    if (!self)
        return Error::IllegalStateCondition(__FILE__, __LINE__, "class finalised");

    std::shared_ptr<Object> object;
    ObjectBlock block;
    try {
        object.reset(new Object());
        block = AllocateBlock(m_objectDataSize, m_objectDataAlignment);
    } catch (const std::bad_alloc&) {
        return Error(ErrorKind::OutOfMemory, __FILE__, __LINE__);
    }

    size_t constructed = 0;
    try {
        for (const ComponentSlot& slot : m_components) {
            void* data = block.base + slot.dataOffset;
            if (slot.declaration.construct)
                slot.declaration.construct(data);
            else if (slot.declaration.dataSize)
                std::memset(data, 0, slot.declaration.dataSize);
            // Counted after success, so a component whose constructor threw is not destructed
            // below.
            ++constructed;
        }
    } catch (const std::exception& e) {
        // Undoes the finished components in reverse order. The object has no class yet, so its own
        // destructor will not do this.
        for (size_t i = constructed; i-- > 0;)
            if (m_components[i].declaration.destruct)
                m_components[i].declaration.destruct(block.base + m_components[i].dataOffset);
        return Error(ErrorKind::Generic, __FILE__, __LINE__,
                     "@Construction of an object of class " + m_id.GetString() + " failed: " + e.what());
    }
    // Class and data are set once construction is complete. From here on the destructor of Object
    // is responsible for the component data.
    object->m_class = std::move(self);
    object->m_data = std::move(block.storage);
    return ObjectRef(std::move(object));
}

// --- Class builder --------------------------------------------------------------------------------

ClassBuilder::ClassBuilder(const Id& id) : m_class(std::make_shared<Class>())
{
    // Further build steps work on this unshared class until Finalize hands it out.
    m_class->m_id = id;
}

// Base components come before those added later, so call order decides both data layout and filler
// order.
Result<void> ClassBuilder::AddBase(const ClassRef& base)
{
    if (!m_class)
        return Error::IllegalStateCondition(__FILE__, __LINE__, "class not finalised");
    if (!base) {
        // Dropping the class makes the failure stick: later steps and Finalize return an error,
        // even if the caller ignored this one.
        m_class.reset();
        return Error(ErrorKind::NullPointer, __FILE__, __LINE__, "@Base class missing");
    }
    if (base->IsNull()) {
        m_class.reset();
        return Error(ErrorKind::Unresolved, __FILE__, __LINE__, "@Base class could not be resolved");
    }
    // The base's components become this class's own; their fillers run again at Finalize with
    // this class's contexts. A component both bases share is taken once.
    for (const Class::ComponentSlot& slot : base->m_components) {
        if (m_class->HasComponent(slot.declaration.id))
            continue;
        Class::ComponentSlot copy;
        // Just the declaration is taken over. Offset and class storage belong to the base and are
        // worked out anew in Finalize.
        copy.declaration = slot.declaration;
        m_class->m_components.push_back(std::move(copy));
    }
    return {};
}

// Unlike AddBase, which skips a component it already has, adding a duplicate here is an error. As
// there, an error ends the build.
Result<void> ClassBuilder::AddComponent(const ComponentDeclaration& component)
{
    if (!m_class)
        return Error::IllegalStateCondition(__FILE__, __LINE__, "class not finalised");
    Error error;
    if (component.id.IsEmpty())
        error = Error(ErrorKind::IllegalArgument, __FILE__, __LINE__, "@Component without id");
    else if (!IsPowerOfTwo(component.dataAlignment))
        error = Error(ErrorKind::IllegalArgument, __FILE__, __LINE__,
                      "@Component " + component.id.GetString() + " has an invalid data alignment");
    else if (m_class->HasComponent(component.id))
        error = Error(ErrorKind::IllegalArgument, __FILE__, __LINE__,
                      "@Component " + component.id.GetString() + " is already part of class " +
                          m_class->m_id.GetString());
    if (error) {
        m_class.reset();
        return error;
    }
    Class::ComponentSlot slot;
    slot.declaration = component;
    m_class->m_components.push_back(std::move(slot));
    return {};
}

// Computes the data layout, then lets the components fill the method tables. The slots must be
// complete by then, because fillers are given their addresses.
Result<ClassRef> ClassBuilder::Finalize()
{
    if (!m_class)
        return Error::IllegalStateCondition(__FILE__, __LINE__, "class not finalised");
    // Takes the class out of the builder, so it can be finalised once. This also holds when a
    // filler fails.
    std::shared_ptr<Class> cls = std::move(m_class);

    // The slots no longer move from here on: their addresses are the components' contexts.
    size_t offset = 0;
    size_t alignment = 1;
    for (Class::ComponentSlot& slot : cls->m_components) {
        const size_t a = slot.declaration.dataAlignment;
        // Each component starts at the next multiple of its own alignment. Sizes 12 and 8 with
        // alignments 4 and 8 give offsets 0 and 16, a total of 24 and a block alignment of 8.
        offset = AlignUp(offset, a);
        slot.dataOffset = offset;
        offset += slot.declaration.dataSize;
        if (a > alignment)
            alignment = a;
        // Zeroed storage per class, allocated before the fillers run. It must not be resized
        // afterwards, since a filler may keep its address.
        slot.classStorage.assign(CopyPlaceSize(slot.declaration), 0);
    }
    cls->m_objectDataSize = offset;
    cls->m_objectDataAlignment = alignment;

    ClassTables& tables = cls->m_tables;
    tables = ClassTables();
    // The object interface gets a full table even if no component lists it.
    tables.Require(Id(interfaces::kObject), interfaces::kObjectMethodCount);
    for (Class::ComponentSlot& slot : cls->m_components) {
        const ComponentDeclaration& d = slot.declaration;
        // Tables are made before the filler of the same component runs, so it finds room for the
        // interfaces it lists.
        for (const Id& interfaceId : d.interfaces)
            tables.Require(interfaceId, KnownMethodCount(interfaceId));
        if (!d.fillMethodTable)
            continue;
        void* copyPlace = slot.classStorage.empty() ? nullptr : slot.classStorage.data();
        // The fillers share one set of tables and run in slot order, so a component added after
        // its base can replace entries the base's components wrote.
        if (!d.fillMethodTable(tables, &slot, copyPlace))
            return Error(ErrorKind::IllegalState, __FILE__, __LINE__,
                         "@Component " + d.id.GetString() + " could not fill the method tables of class " +
                             cls->m_id.GetString());
    }
    // Enables Create. It comes last, so a class whose fillers failed cannot produce objects.
    cls->m_self = cls;
    return ClassRef(std::move(cls));
}

ClassRef NullClass()
{
    // One shared instance for all callers. It has not been through Finalize, and Create refuses it
    // with its own error.
    static const ClassRef null = std::make_shared<const Class>();
    return null;
}

// --- Objects --------------------------------------------------------------------------------------

Object::~Object()
{
    // An object abandoned during Create or Clone has no class yet; its components were already
    // cleaned up there.
    if (!m_class || !m_data)
        return;
    unsigned char* base = AlignedBase(m_data, m_class->m_objectDataAlignment);
    const auto& slots = m_class->m_components;
    // Components are destructed in the reverse of their construction order, so a later one may
    // still rely on earlier ones.
    for (size_t i = slots.size(); i-- > 0;)
        if (slots[i].declaration.destruct)
            slots[i].declaration.destruct(base + slots[i].dataOffset);
}

void* Object::GetComponentData(const void* context)
{
    // Reuses the const lookup. Casting the const away is valid because this object is not const.
    return const_cast<void*>(static_cast<const Object*>(this)->GetComponentData(context));
}

const void* Object::GetComponentData(const void* context) const
{
    if (!m_class || !m_data)
        return nullptr;
    // Accepts just contexts of this object's own class. One from another class, even for the same
    // component id, gives null.
    for (const Class::ComponentSlot& slot : m_class->m_components)
        if (&slot == context)
            return AlignedBase(m_data, m_class->m_objectDataAlignment) + slot.dataOffset;
    return nullptr;
}

void* Object::FindComponentData(const Id& componentId)
{
    if (!m_class)
        return nullptr;
    // An unknown component gives a null context, which matches no slot, so the result is null too.
    return GetComponentData(m_class->GetComponentContext(componentId));
}

// Follows the same steps as Class::Create, with copying in place of construction. The clone shares
// the class but has its own block.
Result<ObjectRef> Object::Clone() const
{
    if (!m_class || !m_data)
        return Error::IllegalStateCondition(__FILE__, __LINE__, "object created by its class");
    std::shared_ptr<Object> clone;
    ObjectBlock block;
    try {
        clone.reset(new Object());
        block = AllocateBlock(m_class->m_objectDataSize, m_class->m_objectDataAlignment);
    } catch (const std::bad_alloc&) {
        return Error(ErrorKind::OutOfMemory, __FILE__, __LINE__);
    }
    const unsigned char* source = AlignedBase(m_data, m_class->m_objectDataAlignment);
    const auto& slots = m_class->m_components;
    size_t copied = 0;
    try {
        for (const Class::ComponentSlot& slot : slots) {
            const ComponentDeclaration& d = slot.declaration;
            // Without a copy function the bytes are copied as they are. Data that owns memory or
            // points into itself therefore needs one.
            if (d.copy)
                d.copy(block.base + slot.dataOffset, source + slot.dataOffset);
            else if (d.dataSize)
                std::memcpy(block.base + slot.dataOffset, source + slot.dataOffset, d.dataSize);
            ++copied;
        }
    } catch (const std::exception& e) {
        // Destructs just the copies already finished, in reverse. The source object is not
        // touched.
        for (size_t i = copied; i-- > 0;)
            if (slots[i].declaration.destruct)
                slots[i].declaration.destruct(block.base + slots[i].dataOffset);
        return Error(ErrorKind::Generic, __FILE__, __LINE__,
                     "@Copy of an object of class " + m_class->m_id.GetString() + " failed: " + e.what());
    }
    clone->m_class = m_class;
    clone->m_data = std::move(block.storage);
    return ObjectRef(std::move(clone));
}

// Prefers the text from the class's own method. If that call fails, or there is no class, the text
// is the class id, if there is one, followed by "@" and the address.
std::string Object::ToString()
{
    if (m_class) {
        Result<std::string> text =
            CallMethodAs<interfaces::ObjectToStringFn>(*this, interfaces::kObject, interfaces::kToString);
        if (text.IsOk())
            return *text;
    }
    char address[32];
    std::snprintf(address, sizeof address, "@%p", static_cast<const void*>(this));
    return (m_class ? m_class->GetId().GetString() : std::string()) + address;
}

// --- Static declarations --------------------------------------------------------------------------

ModuleDeclarations& StaticDeclarations()
{
    // Function-local: static initialisers of the module declare before main() runs.
    static ModuleDeclarations declarations;
    // Being created on first use, the list is ready whichever source file's static initialisers
    // run first.
    return declarations;
}

void SetStaticModuleId(const std::string& moduleId)
{
    StaticDeclarations().moduleId = moduleId;
}

// Checks id and alignment as AddComponent does. A refused declaration is reported by the return
// value alone and is not recorded.
bool DeclareComponent(ComponentDeclaration declaration)
{
    if (declaration.id.IsEmpty() || !IsPowerOfTwo(declaration.dataAlignment))
        return false;
    StaticDeclarations().components.push_back(std::move(declaration));
    return true;
}

// A class without an initializer could not be built later, so it is refused here.
bool DeclareClass(ClassDeclaration declaration)
{
    if (declaration.id.IsEmpty() || !declaration.initializer)
        return false;
    StaticDeclarations().classes.push_back(std::move(declaration));
    return true;
}

bool DeclareDataType(const DataType& type)
{
    if (type.id.IsEmpty())
        return false;
    // Stored by address and not copied, so the type must live as long as the declarations, for
    // instance as a static object.
    StaticDeclarations().dataTypes.push_back(&type);
    return true;
}

// Needs both ids and a create function; an entry lacking one of them is not recorded.
bool DeclareRegistryEntry(RegistryEntryDeclaration declaration)
{
    if (declaration.registryId.IsEmpty() || declaration.entryId.IsEmpty() || !declaration.create)
        return false;
    StaticDeclarations().registryEntries.push_back(std::move(declaration));
    return true;
}

// Checks just that a class id is given, not that this class has been declared, so the order of
// declarations does not matter here.
bool DeclareObject(ObjectDeclaration declaration)
{
    if (declaration.id.IsEmpty() || declaration.classId.IsEmpty())
        return false;
    StaticDeclarations().objects.push_back(std::move(declaration));
    return true;
}

// The id and the invoke function are both required. Duplicate ids are not checked.
bool DeclareDescriptionFunction(DescriptionFunctionDeclaration declaration)
{
    if (declaration.id.IsEmpty() || !declaration.invoke)
        return false;
    StaticDeclarations().descriptionFunctions.push_back(std::move(declaration));
    return true;
}

// --- Registrations --------------------------------------------------------------------------------

Registration& Registration::operator=(Registration&& other) noexcept
{
    if (this != &other) {
        m_release = std::move(other.m_release);
        other.m_release = nullptr;
    }
    return *this;
}

// The callback is taken out before it runs, so it runs at most once, even if it calls Release
// again.
void Registration::Release()
{
    std::function<void()> release = TakeRelease();
    if (release)
        release();
}

// Hands the callback to the caller without running it. The caller then decides when to release,
// and this handle no longer will.
std::function<void()> Registration::TakeRelease()
{
    std::function<void()> release = std::move(m_release);
    // Moving from a std::function does not guarantee that it is empty, so it is cleared by hand.
    m_release = nullptr;
    return release;
}

} // namespace zentor
