// The material exchange's entry points on this side: forwarded to the running host's node system.
#include "kx/nodes.h"
#include "kx/nodes/exchange.h"

namespace zentor {

// The host is asked for on each call and not cached, so a host that appears later is picked up.
// Without one the caller gets an illegal-state error.
Result<ParameterStorage> ParameterStorageInterface::LoadDefaults(const Id& bundleId)
{
    NodeSystemHost* host = NodeSystem();
    if (!host)
        return Error::IllegalStateCondition(__FILE__, __LINE__, "host != nullptr");
    return host->LoadParameterStorageDefaults(bundleId);
}

// Needs a running host in the same way as LoadDefaults. Graph and bundle id are passed on
// unchecked.
Result<NodeMaterialImportHelperRef> NodeMaterialImportHelperInterface::CreateAndInitialize(const GraphModelRef& graph,
                                                                                          const Id& bundleId)
{
    NodeSystemHost* host = NodeSystem();
    if (!host)
        return Error::IllegalStateCondition(__FILE__, __LINE__, "host != nullptr");
    return host->CreateNodeMaterialImportHelper(graph, bundleId);
}

} // namespace zentor

namespace {
// The pointer is untyped, so it must point to a PackedConstantParameter; the cast cannot verify
// this.
std::string PackedText(const void* value)
{
    return "packed(" + static_cast<const zentor::PackedConstantParameter*>(value)->value.ToString() + ")";
}
// Must be given an ImageReference. A url text of "a.png" gives "image(a.png)".
std::string ImageText(const void* value)
{
    return "image(" + static_cast<const zentor::ImageReference*>(value)->url.text + ")";
}
} // namespace

// The function-local static is built on the first call, also when several threads arrive at once,
// and later calls return the same object. References to it therefore stay valid and can be
// compared by address.
const zentor::DataType& zentor::DataTypeOf<zentor::PackedConstantParameter>::Get()
{
    static const DataType type = MakeNativeDataType<PackedConstantParameter>(types::kPackedConstantParameter, &PackedText);
    return type;
}
// Works like the getter above, with ImageText as the function that turns a value into text.
const zentor::DataType& zentor::DataTypeOf<zentor::ImageReference>::Get()
{
    static const DataType type = MakeNativeDataType<ImageReference>(types::kImageReference, &ImageText);
    return type;
}
