// This side's host node system, and the data types of the framework's own records and delegates.
#include "kx/host.h"
#include "kx/nodes.h"

#include <atomic>

namespace zentor {

namespace {

// Fallback host for when the services offer none. It is a plain pointer without ownership, atomic
// so that threads can read it while another installs a host.
std::atomic<NodeSystemHost*> g_installed{nullptr};

} // namespace

// The services' own node system comes first and the installed one second. The result can be null,
// which callers must check, and it can change between calls.
NodeSystemHost* NodeSystem()
{
    // A host whose services answer through this function again must not recurse.
    thread_local bool asking = false;
    // A nested call on the same thread skips the services and goes straight to the installed host.
    // The flag is thread-local, so a query on one thread does not divert the others.
    if (!asking) {
        if (HostServices* services = kx::Host()) {
            asking = true;
            NodeSystemHost* attached = services->NodeSystem();
            asking = false;
            // Services that exist but have no node system lead to the fallback as well.
            if (attached)
                return attached;
        }
    }
    return g_installed.load();
}

// Replaces the previous pointer without deleting it. The installed object must outlive its use,
// and passing null takes the fallback away.
void InstallNodeSystem(NodeSystemHost* host)
{
    g_installed.store(host);
}

} // namespace zentor

// The id text is given by hand and need not match the C++ name: DescriptionDefinition has the id
// "zentor.DataDescriptionDefinition" and IntVector2 has "zentor.parametrictype.vec<2,int64>".
// Renaming a C++ type must therefore not change its id.
ZENTOR_DEFINE_DATATYPE(zentor::NodeTemplateRef, "zentor.NodeTemplateRef", nullptr)
ZENTOR_DEFINE_DATATYPE(zentor::DescriptionFinalizer, "zentor.DescriptionFinalizer", nullptr)
ZENTOR_DEFINE_DATATYPE(zentor::ObjectRef, "zentor.ObjectRef", nullptr)
ZENTOR_DEFINE_DATATYPE(zentor::GraphModelRef, "zentor.GraphModelRef", nullptr)
ZENTOR_DEFINE_DATATYPE(zentor::VariadicInstances, "zentor.nodes.VariadicInstances", nullptr)
ZENTOR_DEFINE_DATATYPE(zentor::DescriptionDefinition, "zentor.DataDescriptionDefinition", nullptr)
ZENTOR_DEFINE_DATATYPE(zentor::ClassRef, "zentor.ClassRef", nullptr)
ZENTOR_DEFINE_DATATYPE(zentor::CreateMaterialGraphFunc, "zentor.nodes.CreateMaterialGraphFunc", nullptr)
ZENTOR_DEFINE_DATATYPE(zentor::PreviewImageRequestRef, "zentor.nodes.PreviewImageRequest", nullptr)
ZENTOR_DEFINE_DATATYPE(zentor::ConfigurePreviewImageRequestFunc, "zentor.nodes.ConfigurePreviewImageRequestFunc",
                       nullptr)
ZENTOR_DEFINE_DATATYPE(zentor::ImageNodeSetupFunc, "zentor.nodes.ImageNodeSetupFunc", nullptr)
ZENTOR_DEFINE_DATATYPE(zentor::MaterialMessageHandlerFunc, "zentor.nodes.MaterialMessageHandlerFunc", nullptr)
ZENTOR_DEFINE_DATATYPE(zentor::LayerSetUrlFunc, "zentor.nodes.LayerSetUrlFunc", nullptr)
ZENTOR_DEFINE_DATATYPE(zentor::ImageNodePorts, "zentor.nodes.ImageNodePorts", nullptr)
ZENTOR_DEFINE_DATATYPE(zentor::ImportAdapterInterface, "zentor.nodes.ImportAdapterInterface", nullptr)
ZENTOR_DEFINE_DATATYPE(zentor::DescriptionProcessor, "zentor.nodes.DescriptionProcessor", nullptr)
ZENTOR_DEFINE_DATATYPE(zentor::GraphNode, "zentor.GraphNode", nullptr)
ZENTOR_DEFINE_DATATYPE(zentor::IntVector2, "zentor.parametrictype.vec<2,int64>", nullptr)
ZENTOR_DEFINE_DATATYPE(zentor::PreviewOutputImage, "zentor.nodes.datatype.previewimageprovideroutputimage", nullptr)
ZENTOR_DEFINE_DATATYPE(zentor::PreviewJobRef, "zentor.nodes.PreviewJobRef", nullptr)
