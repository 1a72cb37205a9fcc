/*
 * Derives a node system class from the host's base class and replaces three of its methods. The
 * component saves the base's method tables in its class storage, which lets SupportsImpl pass its
 * question on to the base, while the two variant methods answer by themselves: a variant ending in
 * ColorA is refused and Color is offered in its place. A static initialiser declares the component
 * and the class, CreateClass assembles them, and GetNodeSystemClassDeclaration fetches the result
 * from the host.
 */
#include "nodes/NNodeSystemClass.h"

#include <algorithm>

namespace {

namespace ifc = zentor::interfaces;

// The tables as they stood before the component wrote its entries: the base class's methods.
struct BaseTables {
    zentor::MethodEntry object[ifc::kObjectMethodCount];
    zentor::MethodEntry nodeSystemClass[ifc::kNodeSystemClassMethodCount];
};

const zentor::Id& ColorAId()
{
    static const zentor::Id id(zentor::types::kColorA);
    return id;
}

const zentor::Id& ColorId()
{
    static const zentor::Id id(zentor::types::kColor);
    return id;
}

// Only the last id decides: {Color, ColorA} is a ColorA variant, {ColorA, Color} and an empty list
// are not.
bool IsColorAVariant(const std::vector<zentor::Id>& ids)
{
    return !ids.empty() && ids.back() == ColorAId();
}

zentor::Result<bool> SupportsImpl(zentor::Object& self, const void* context, const zentor::Id& implementationId)
{
    const auto* base = static_cast<const BaseTables*>(self.GetClass().GetComponentClassStorage(context));
    if (!base)
        return ZENTOR_ERROR(IllegalState, "@Node system class without its base tables");
    const zentor::MethodEntry& entry = base->nodeSystemClass[ifc::kSupportsImpl];
    if (!entry.function)
        return ZENTOR_ERROR(Unresolved, "@Base node system class has no SupportsImpl");
    // The base function gets the context saved beside it, not this component's, which belongs to
    // different storage.
    return reinterpret_cast<ifc::SupportsImplFn*>(entry.function)(self, entry.context, implementationId);
}

zentor::Result<bool> SupportsVariant(zentor::Object& self, const void* context, const std::vector<zentor::Id>& ids)
{
    (void)self, (void)context;
    return !IsColorAVariant(ids);
}

zentor::Result<zentor::Id> SubstituteVariant(zentor::Object& self, const void* context,
                                             const std::vector<zentor::Id>& ids)
{
    (void)self, (void)context;
    // Answers for the same lists that SupportsVariant refuses; any other list gets the empty id,
    // which names no substitute.
    return IsColorAVariant(ids) ? ColorId() : zentor::Id();
}

zentor::ComponentDeclaration MakeComponentDeclaration()
{
    // No data size, constructor or destructor is set, because the component keeps nothing per
    // object; its only storage is the BaseTables.
    zentor::ComponentDeclaration d;
    d.id = zentor::Id(kNodeSystemClassId);
    d.interfaces = {zentor::Id(ifc::kNodeSystemClass)};
    d.fillMethodTable = &NodeSystemClass::FillMethodTable;
    d.classStorageSize = sizeof(BaseTables);
    d.sourceFile = "source/nodes/NNodeSystemClass";
    return d;
}

// The class is declared only if the component was, since CreateClass looks the component up by its
// id.
const bool g_declared = zentor::DeclareComponent(MakeComponentDeclaration()) &&
                        zentor::DeclareClass({zentor::Id(kNodeSystemClassId), &NodeSystemClass::CreateClass});

} // namespace

bool NodeSystemClass::FillMethodTable(zentor::ClassTables& tables, const void* context, void* copyPlace)
{
    zentor::InterfaceTable* object = tables.Find(zentor::Id(ifc::kObject));
    zentor::InterfaceTable* nsc = tables.Find(zentor::Id(ifc::kNodeSystemClass));
    // The copies and indexed writes below rely on full tables; returning here leaves both
    // unchanged.
    if (!object || !nsc || object->methods.size() < ifc::kObjectMethodCount ||
        nsc->methods.size() < ifc::kNodeSystemClassMethodCount)
        return false;
    // The copy must precede the three writes, or SupportsImpl would find itself as the base entry
    // and call itself endlessly. A null copyPlace skips only the copy.
    if (copyPlace) {
        auto* base = static_cast<BaseTables*>(copyPlace);
        std::copy_n(object->methods.begin(), ifc::kObjectMethodCount, base->object);
        std::copy_n(nsc->methods.begin(), ifc::kNodeSystemClassMethodCount, base->nodeSystemClass);
    }
    nsc->methods[ifc::kSupportsImpl] = {zentor::ToMethod(&SupportsImpl), context};
    nsc->methods[ifc::kSupportsVariant] = {zentor::ToMethod(&SupportsVariant), context};
    nsc->methods[ifc::kSubstituteVariant] = {zentor::ToMethod(&SubstituteVariant), context};
    return true;
}

zentor::Result<zentor::ClassRef> NodeSystemClass::CreateClass()
{
    zentor::NodeSystemHost* host = zentor::NodeSystem();
    if (!host)
        return zentor::Error::IllegalStateCondition(__FILE__, __LINE__, "host != nullptr");
    // A failed step drops the builder, and with it the unfinished class.
    zentor::ClassBuilder builder{zentor::Id(kNodeSystemClassId)};
    if (zentor::Result<void> r = builder.AddBase(host->FindClass(zentor::Id(zentor::kBaseNodeSystemClassId)));
        r.IsError())
        return r.GetError();
    const zentor::ComponentDeclaration* component = host->FindComponent(zentor::Id(kNodeSystemClassId));
    if (!component)
        return ZENTOR_ERROR(Unresolved, "@Component lorvane4kx.class.nodesystemclass is not declared");
    if (zentor::Result<void> r = builder.AddComponent(*component); r.IsError())
        return r.GetError();
    return builder.Finalize();
}

zentor::ClassRef GetNodeSystemClassDeclaration()
{
    (void)g_declared;
    zentor::NodeSystemHost* host = zentor::NodeSystem();
    if (!host)
        return zentor::NullClass();
    // The host resolves the declaration once and keeps the class for as long as the module's
    // declarations stand; a copy kept here would outlive a revocation.
    zentor::ClassRef cls = host->FindClass(zentor::Id(kNodeSystemClassId));
    // Callers get the null class in place of an empty reference, so they can call Create on the
    // result.
    return cls ? cls : zentor::NullClass();
}
