/*
 * Asks a selected hair object, by message, for its interface provider, and takes the strand
 * interface from that provider; every early return carries an error text and a null hair.
 */
#include "OrnatrixHair.h"

OrnatrixHairResult GetOrnatrixHairInterface(HostObject* object)
{
    OrnatrixHairResult result;
    if (!object || !object->IsInstanceOf(TYPE_ORNATRIX_HAIR_OBJECT)) {
        result.error = "Select an Ornatrix Hair Object";
        return result;
    }
    HostServices* host = kx::Host();
    OrnatrixProviderRequest request;
    request.id = host ? host->StringToId(HostString("IInterfaceProvider")) : 0;
    const bool answered = object->Message(MSG_ORNATRIX_INTERFACE_PROVIDER, &request);
    // The answer counts only if it holds a pointer; another type is treated like no answer.
    void* pointer = request.answer.GetType() == HostVariant::Type::Pointer ? request.answer.GetPointer() : nullptr;
    request.answer = HostVariant();
    if (!answered || !pointer) {
        result.error = "Error retrieving Interface";
        return result;
    }
    // The cast can't be checked at run time, so the instance test at the top is what vouches for
    // the pointer's type.
    auto* provider = static_cast<OrnatrixInterfaceProvider*>(pointer);
    std::shared_ptr<OrnatrixHairInterface> hair = provider->GetInterface("outputHair", ORNATRIX_HAIR_INTERFACE_TYPE);
    if (!hair) {
        result.error = "No Hair found";
        return result;
    }
    result.hair = std::move(hair);
    return result;
}
