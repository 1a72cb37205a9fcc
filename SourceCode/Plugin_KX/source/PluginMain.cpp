#include "nodes/NMaterialViewport.h"
#include "PluginMain.h"

#include <kx/nodes/objects.h>
#include "nodes/NDataTypes.h"
#include "nodes/NDelegates.h"

#include "AOVManager.h"
#include "AssetManager.h"
#include "BakeSet.h"
#include "EnvironmentObject.h"
#include "Feedback.h"
#include "GraphEditor.h"
#include "GraphMaterial.h"
#include "GraphNodes.h"
#include "HelpMenus.h"
#include "Hooks.h"
#include "IPRViewport.h"
#include "IPRWindow.h"
#include "LightObject/LightObject.h"
#include "MaterialConversion.h"
#include "MaterialOverride.h"
#include "PluginLibrary.h"
#include "PluginMessage.h"
#include "PostEffectsVideoPost.h"
#include "Preferences.h"
#include "Proxy/Proxy.h"
#include "RenderContext.h"
#include "RenderVideoPost.h"
#include "RView/RView.h"
#include "RView/RViewQt.h"
#include "RendererCore.h"
#include "SceneItemKinds.h"
#include "SceneLight.h"
#include "SceneCurve.h"
#include "SceneHair.h"
#include "SceneMeshPolygon.h"
#include "SceneObject.h"
#include "SceneProxy.h"
#include "ScenePointCloud.h"
#include "SkyObject/SkyObject.h"
#include "Tags/Tags.h"
#include "SceneVolume.h"
#include "VolumeObject/VolumeObject.h"
#include "base/HostEnvironment.h"
#include "base/Utils.h"

#include <kx/dialog.h>
#include <kx/nodes/objects.h>

#include <atomic>
#include <string>

namespace {

Int32 g_moduleUseCount = 0;
HostPath* g_modulePath = nullptr;
bool g_pluginInitialised = false;
bool g_pluginStarted = false;
// Read by the viewport IPR from its own thread.
std::atomic<Int32> g_pluginPhase{0};

// The registration steps of PluginStart, in their fixed order.
bool (*const kStartSteps[])() = {
    &RegisterRenderView,       &RegisterPreferences,       &RegisterRendererVideoPost,
    &RegisterIprWindow,        &RegisterViewportIpr,       &RegisterTags,
    &RegisterGraphNodes,       &RegisterGraphMaterial,     &RegisterGraphEditor,
    &RegisterLightObject,      &RegisterSkyObject,         &RegisterEnvironmentObject,
    &RegisterProxy,            &RegisterVolumeObject,      &RegisterFeedback,
    &RegisterHooks,            &RegisterAssetManager,      &RegisterAOVManager,
    &RegisterMaterialConversionCommands, &RegisterBakeSet, &RegisterPostEffectsVideoPost,
    &RegisterHelpCommands,     &RegisterMaterialOverride,
};
static_assert(sizeof(kStartSteps) / sizeof(kStartSteps[0]) == 23);

// --- static registrations, made when the module is loaded ---

const char* kCommandStateRegistry = "zentor.hybrid.command.getstates";

bool RegisterStaticCommandStates()
{
    for (Int32 id : {1040211, 1036757, 1036751, 1038649, 1036754, 1038655, 1036222, 1036760})
        kx::AddStaticCommandState(kCommandStateRegistry, std::to_string(id), &CreationCommandState);
    kx::AddStaticCommandState(kCommandStateRegistry, std::to_string(1036224), &GraphMaterialCommandState);
    return true;
}

const bool g_staticRegistrations = RegisterStaticCommandStates();

// The node framework files the module's static declarations under this id.
const bool g_nodeModuleId = (zentor::SetStaticModuleId("lorvane4kx"), true);

// Identifiers of the node-material components, built once at load.
const std::string g_nodeSpaceClassId = "lorvane4kx.class.nodespace";
const std::string g_nodeReferenceId = "lorvane4kx.node.reference";
const std::string g_viewportTextureProviderId = "lorvane4kx.class.viewporttextureprovider";

} // namespace

const HostPath* GetModulePath()
{
    return g_modulePath;
}

HostPath GetPluginDirectory()
{
    return g_modulePath ? g_modulePath->GetDirectory() : HostPath();
}

bool IsPluginReady()
{
    return g_pluginInitialised && g_pluginStarted;
}

bool IsPluginInitialised()
{
    return g_pluginInitialised;
}

bool IsPluginStarted()
{
    return g_pluginStarted;
}

void SetPluginInitialised(bool on)
{
    g_pluginInitialised = on;
}

void SetPluginPhase(Int32 phase)
{
    g_pluginPhase.store(phase);
}

Int32 GetPluginPhase()
{
    return g_pluginPhase.load();
}

Int32 GetModuleUseCount()
{
    return g_moduleUseCount;
}

SceneExtension* CreateVolumeSceneExtension()
{
    return CreateSceneVolumeExtension();
}

bool PluginStart()
{
    g_pluginStarted = false;
    if (!g_pluginInitialised)
        return false;
    for (auto step : kStartSteps)
        if (!step())
            return false;
    RegisterSceneExtension(&CreateVolumeSceneExtension);
    InstallDefaultLight();
    SetSceneItemFactory(ITEM_LIGHT, &CreateSceneLight);
    SetSceneItemFactory(ITEM_ENVIRONMENT, &CreateSceneGlobalVolume);
    SetSceneItemFactory(ITEM_SKY, &CreateSceneEnvironment);
    SetGeometryFactory(GeometryClass::Mesh, &CreatePolygonMesh);
    SetGeometryFactory(GeometryClass::Hair, &CreateSceneHair);
    SetGeometryFactory(GeometryClass::Curve, &CreateSceneCurve);
    SetSceneItemFactory(ITEM_MESH_INSTANCE, &CreateSceneObject);
    SetGeometryFactory(GeometryClass::Proxy, &CreateSceneProxyGeometry);
    SetSceneItemFactory(ITEM_PROXY_INSTANCE, &CreateSceneProxyInstance);
    InstallPointCloudTranslation();
    if (!InstallPluginLibrary())
        return false;
    g_pluginStarted = true;
    return true;
}

void PluginEnd()
{
    if (g_pluginInitialised) {
        ShutdownRenderView();
        // The graph material has nothing of its own to end.
        CheckHooksReleased();
        GraphEditor::AssertClosed();
        FreeGraphNodeGlobals();
        ShutdownRendererCore();
    } else if (IsRendererCoreInitialised()) {
        // A second copy of this module failed its early initialisation after the first one
        // had started the core: the core still has to go.
        ShutdownRendererCore();
    }
    g_pluginInitialised = false;
    g_pluginStarted = false;
    // A later session of this load may stop at the duplicate check, before the buffer is
    // cleared: its failure report must not show this session's messages.
    ClearStartupMessages();
    ResetPluginLibraryLookup();
}

extern "C" Int32 kx_main(Int32 action, void* p1, void* p2, void* p3)
{
    (void)g_staticRegistrations;
    (void)g_nodeModuleId;
    // Nothing else calls into these files; referencing their declarations keeps them in the module.
    (void)g_uiConversionsDeclared;
    (void)g_descriptionFunctionsDeclared;
    switch (action) {
    case 1: {
        if (++g_moduleUseCount != 1)
            return 1;
        auto* table = static_cast<const HostFunctionTable*>(p1);
        kx::AttachHost(table);
        if (!table || table->apiVersion < 26000 || !p3)
            return -3;
        // The node declarations go out under the module's id, so the host can take them back.
        zentor::SetStaticModuleId("lorvane4kx");
        kx::PublishStaticRegistrations();
        // Read when the RenderView window is made and embedded; a host without interface has none.
        if (HostUiServices* ui = kx::Ui())
            ui->RegisterConfigBool("g_layeredWindows", false, "");
        RegisterViewportMaterialConfig();
        g_modulePath = kx::New<HostPath>(*static_cast<const HostPath*>(p3));
        return 1;
    }
    case 2:
        return PluginStart() ? 1 : 0;
    case 3:
        if (--g_moduleUseCount != 0)
            return 1;
        PluginEnd();
        if (HostServices* host = kx::Host(); host && g_modulePath)
            host->FreeModuleResources(*g_modulePath);
        kx::Delete(g_modulePath);
        return 1;
    case 4:
        return 5;
    case 6:
        return PluginMessage(Int32(reinterpret_cast<intptr_t>(p1) & 0xffffffff), p2) ? 1 : -1;
    default:
        return -1;
    }
}
