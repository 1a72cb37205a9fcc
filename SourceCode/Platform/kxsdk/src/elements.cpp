// Module side of element allocation: every element is made by the attached host.
#include "kx/host.h"

HostElement* HostElement::Alloc(Int32 type)
{
    HostServices* h = kx::Host();
    return h ? h->AllocElement(type) : nullptr;
}

namespace {

// Frees what the host made when it is not of the kind the caller asked for.
template <class T, class View>
T* AllocAs(Int32 type, View view)
{
    HostElement* e = HostElement::Alloc(type);
    if (!e)
        return nullptr;
    T* typed = view(e);
    if (!typed)
        e->Destroy();
    return typed;
}

} // namespace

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
