#include "RenderContext.h"

#include "CacheFolders.h"
#include "CoreLogSink.h"
#include "RendererSession.h"
#include "base/CoreLock.h"
#include "base/Utils.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <vector>

namespace {

CoreLock g_defaultOptionsLock;
LWRenderOptions* g_defaultRenderOptions = nullptr;
std::unique_ptr<std::vector<SceneExtensionFactory>> g_sceneExtensionFactories;
// Render-context states whose disposal waits for the renderer; filled by the render context.
struct DeferredContextStates {};
std::unique_ptr<DeferredContextStates> g_deferredContextStates;
std::atomic<unsigned> g_coreVersionPacked{0};
std::atomic<bool> g_fastVramUpdates{true};

} // namespace

bool InitRenderContextGlobals()
{
    {
        CoreLockGuard guard(g_defaultOptionsLock);
        if (!g_defaultRenderOptions) {
            g_defaultRenderOptions = LW_RenderOption_New();
            if (g_defaultRenderOptions) {
                g_defaultRenderOptions->ResetAllToDefaults();
                g_defaultRenderOptions->SetString("ShadowLinkingMode", "LW_SHADOWLINKINGMODE_USESHADOWLINKS");
            }
        }
        if (!g_sceneExtensionFactories)
            g_sceneExtensionFactories = std::make_unique<std::vector<SceneExtensionFactory>>();
    }
    g_deferredContextStates = std::make_unique<DeferredContextStates>();
    if (!g_defaultRenderOptions || !g_sceneExtensionFactories || !g_deferredContextStates)
        return false;

    int major = 0, minor = 0, patch = 0;
    LW_Renderer_GetVersion(major, minor, patch);
    g_coreVersionPacked.store(unsigned((major & 0xff) << 16 | (minor & 0xff) << 8 | (patch & 0xff)));

    if (!RegisterHostLogger())
        return false;
    bool created = CreatePluginCacheLocation();
    LWKX_ASSERT(created);
    return true;
}

void FreeRenderContextGlobals()
{
    CoreLockGuard guard(g_defaultOptionsLock);
    LW_RenderOption_Delete(g_defaultRenderOptions);
    g_defaultRenderOptions = nullptr;
    g_sceneExtensionFactories.reset();
    g_deferredContextStates.reset();
    DestroyPluginCacheLocation();
}

LWRenderOptions* GetDefaultRenderOptions()
{
    return g_defaultRenderOptions;
}

unsigned GetCoreVersionPacked()
{
    return g_coreVersionPacked.load();
}

bool RegisterSceneExtension(SceneExtensionFactory factory)
{
    if (!factory || IsRendererReady())
        return false;
    CoreLockGuard guard(g_defaultOptionsLock);
    if (!g_sceneExtensionFactories)
        g_sceneExtensionFactories = std::make_unique<std::vector<SceneExtensionFactory>>();
    auto& list = *g_sceneExtensionFactories;
    if (std::find(list.begin(), list.end(), factory) != list.end())
        return false;
    list.push_back(factory);
    return true;
}

size_t SceneExtensionFactoryCount()
{
    CoreLockGuard guard(g_defaultOptionsLock);
    return g_sceneExtensionFactories ? g_sceneExtensionFactories->size() : 0;
}

void AbortRenderContextHolder()
{
    // No client can hold the render context until the render context lock arrives.
}

void SetFastVRAMUpdates(bool on)
{
    g_fastVramUpdates.store(on);
}

bool GetFastVRAMUpdates()
{
    return g_fastVramUpdates.load();
}
