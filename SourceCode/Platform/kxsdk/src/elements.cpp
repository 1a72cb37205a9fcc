// Module side of element allocation: every element is made by the attached host.
#include "kx/changes.h"
#include "kx/host.h"

// Allocation goes through the attached host, and every Alloc here returns null while no host is
// attached. The typed Alloc functions share AllocAs, which asks HostElement::Alloc for a raw
// element and then narrows it with the matching To function. The change-count queries first
// translate a flag set into DIRTYFLAGS bits and then ask the element.
HostElement* HostElement::Alloc(Int32 type)
{
    HostServices* h = kx::Host();
    return h ? h->AllocElement(type) : nullptr;
}

HostAliasTranslator* HostAliasTranslator::Alloc()
{
    HostServices* h = kx::Host();
    return h ? h->AllocAliasTranslator() : nullptr;
}

// Hands the translator back to the host, or deletes it directly when none is attached. The
// reference parameter lets the caller's pointer be nulled, so a second call returns at the first
// check.
void HostAliasTranslator::Free(HostAliasTranslator*& translator)
{
    if (!translator)
        return;
    if (HostServices* h = kx::Host())
        h->FreeAliasTranslator(translator);
    else
        delete translator;
    translator = nullptr;
}

namespace {

// The change kinds behind the flag sets of the change-count queries.
UInt32 ChangeKindsA(UInt32 flagSet)
{
    // Flag set 577 ignores matrix and cache changes, which 607 includes. An unlisted value falls
    // back to every kind.
    switch (flagSet) {
    case 577: return DIRTYFLAGS_DATA | DIRTYFLAGS_CHILDREN;
    case 607: return DIRTYFLAGS_MATRIX | DIRTYFLAGS_DATA | DIRTYFLAGS_CACHE | DIRTYFLAGS_CHILDREN;
    default: return DIRTYFLAGS_ALL;
    }
}

UInt32 ChangeKindsB(UInt32 flagSet)
{
    switch (flagSet) {
    case 114: return DIRTYFLAGS_MATRIX | DIRTYFLAGS_CACHE | DIRTYFLAGS_CHILDREN;
    case 102: return DIRTYFLAGS_MATRIX | DIRTYFLAGS_DATA | DIRTYFLAGS_CHILDREN;
    case 16: return DIRTYFLAGS_CACHE;
    case 4: return DIRTYFLAGS_DATA;
    default: return DIRTYFLAGS_ALL;
    }
}

// Frees what the host made when it is not of the kind the caller asked for.
template <class T, class View>
T* AllocAs(Int32 type, View view)
{
    HostElement* e = HostElement::Alloc(type);
    if (!e)
        return nullptr;
    T* typed = view(e);
    // A failed narrowing leaves no other owner for the element, so it is destroyed here before
    // null is returned.
    if (!typed)
        e->Destroy();
    return typed;
}

} // namespace

UInt32 GetChangeCountA(const HostElement* element, UInt32 flagSet)
{
    // A null element reports 0, which a caller cannot tell apart from an element whose count is 0.
    return element ? element->GetDirty(ChangeKindsA(flagSet)) : 0;
}

UInt32 GetChangeCountB(const HostElement* element, UInt32 flagSet)
{
    return element ? element->GetDirty(ChangeKindsB(flagSet)) : 0;
}

HostTag* HostTag::Alloc(Int32 type)
{
    return AllocAs<HostTag>(type, [](HostElement* e) { return e->ToTag(); });
}

HostObject* HostObject::Alloc(Int32 type)
{
    return AllocAs<HostObject>(type, [](HostElement* e) { return e->ToObject(); });
}

HostShader* HostShader::Alloc(Int32 type)
{
    return AllocAs<HostShader>(type, [](HostElement* e) { return e->ToShader(); });
}

HostMaterial* HostMaterial::Alloc(Int32 type)
{
    return AllocAs<HostMaterial>(type, [](HostElement* e) { return e->ToMaterial(); });
}

BaseVideoPost* BaseVideoPost::Alloc(Int32 type)
{
    return AllocAs<BaseVideoPost>(type, [](HostElement* e) { return e->ToVideoPost(); });
}

HostMultipass* HostMultipass::Alloc()
{
    return AllocAs<HostMultipass>(Multipass, [](HostElement* e) { return e->ToMultipass(); });
}

HostTag* GenerateUVW(const HostPolygonObject* object, const Matrix& objectMatrix, const HostTag* textureTag,
                     const Matrix& tagObjectMatrix, const HostView* view)
{
    HostServices* h = kx::Host();
    return h ? h->GenerateUVW(object, objectMatrix, textureTag, tagObjectMatrix, view) : nullptr;
}
