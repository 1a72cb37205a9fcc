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
CoreLock g_factoryLock;
std::unique_ptr<std::vector<SceneExtensionFactory>> g_sceneExtensionFactories;
// Guarded by the render context's inner lock.
std::unique_ptr<std::vector<RenderContextMembers>> g_deferredContextStates;
std::atomic<unsigned> g_coreVersionPacked{0};

// Core objects left behind when the core failed: never handed back to it, but kept reachable
// (never destroyed, not even at exit).
std::vector<LWRenderOptions*>& AbandonedOptions()
{
    static auto* list = new std::vector<LWRenderOptions*>();
    return *list;
}

void ReleaseDeferredLocked()
{
    if (!g_deferredContextStates)
        return;
    size_t n = g_deferredContextStates->size();
    if (n > 0)
        LW_Log(LW_LOG_DEBUG, "Context: Disposing %d states", int(n));
    for (RenderContextMembers& m : *g_deferredContextStates)
        ReleaseRenderContextMembers(m);
    g_deferredContextStates->clear();
}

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
    }
    {
        CoreLockGuard guard(g_factoryLock);
        if (!g_sceneExtensionFactories)
            g_sceneExtensionFactories = std::make_unique<std::vector<SceneExtensionFactory>>();
    }
    {
        CoreLockGuard guard(RenderContextInnerLock());
        g_deferredContextStates = std::make_unique<std::vector<RenderContextMembers>>();
    }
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

void ReleaseRenderContextGlobals(bool abandonCore)
{
    {
        CoreLockGuard guard(RenderContextInnerLock());
        if (abandonCore) {
            if (g_deferredContextStates) {
                for (RenderContextMembers& m : *g_deferredContextStates) {
                    AbandonedOptions().push_back(m.options);
                    AbandonedOptions().push_back(m.baseOptions);
                }
            }
        } else {
            ReleaseDeferredLocked();
        }
        g_deferredContextStates.reset();
    }
    {
        CoreLockGuard guard(g_defaultOptionsLock);
        if (abandonCore)
            AbandonedOptions().push_back(g_defaultRenderOptions);
        else
            LW_RenderOption_Delete(g_defaultRenderOptions);
        g_defaultRenderOptions = nullptr;
    }
    {
        CoreLockGuard guard(g_factoryLock);
        g_sceneExtensionFactories.reset();
    }
    DestroyPluginCacheLocation();
}

LWRenderOptions* GetDefaultRenderOptions()
{
    return g_defaultRenderOptions;
}

void LockDefaultRenderOptions()
{
    g_defaultOptionsLock.Lock();
}

void UnlockDefaultRenderOptions()
{
    g_defaultOptionsLock.Unlock();
}

unsigned GetCoreVersionPacked()
{
    return g_coreVersionPacked.load();
}

bool RegisterSceneExtension(SceneExtensionFactory factory)
{
    if (IsRendererCreated())
        return false;
    CoreLockGuard guard(g_factoryLock);
    if (!g_sceneExtensionFactories || !factory)
        return false;
    auto& list = *g_sceneExtensionFactories;
    if (std::find(list.begin(), list.end(), factory) != list.end())
        return false;
    list.push_back(factory);
    return true;
}

size_t SceneExtensionFactoryCount()
{
    CoreLockGuard guard(g_factoryLock);
    return g_sceneExtensionFactories ? g_sceneExtensionFactories->size() : 0;
}

void ReleaseRenderContextMembers(RenderContextMembers& members)
{
    LW_RenderOption_Delete(members.options);
    members.options = nullptr;
    LW_RenderOption_Delete(members.baseOptions);
    members.baseOptions = nullptr;
}

bool DeferRenderContextMembers(RenderContextMembers& members)
{
    CoreLockGuard guard(RenderContextInnerLock());
    LW_Log(LW_LOG_DEBUG, "Context: Deferring cleanup");
    LWKX_ASSERT(g_deferredContextStates != nullptr);
    if (!g_deferredContextStates)
        return false;
    g_deferredContextStates->push_back(members);
    members = RenderContextMembers();
    return true;
}

void DisposeDeferredContexts(bool takeLock)
{
    if (takeLock) {
        CoreLockGuard guard(RenderContextInnerLock());
        ReleaseDeferredLocked();
    } else {
        ReleaseDeferredLocked();
    }
}

size_t DeferredContextCount()
{
    CoreLockGuard guard(RenderContextInnerLock());
    return g_deferredContextStates ? g_deferredContextStates->size() : 0;
}
