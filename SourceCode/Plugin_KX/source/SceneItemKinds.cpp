/*
 * Holds one atomic factory pointer per built-in kind; a kind out of range is ignored when setting
 * and reads as null.
 */
#include "SceneItemKinds.h"

#include "ObjectTracker.h"
#include "SceneCommon.h"

#include <lw/lwcore.h>

#include <atomic>

namespace {

std::atomic<SceneItemFactory> g_itemFactories[kBuiltInItemKinds] = {};

} // namespace

SceneItemFactory SetSceneItemFactory(size_t kind, SceneItemFactory factory)
{
    if (kind >= kBuiltInItemKinds)
        return nullptr;
    // Swapping in one step returns exactly the factory replaced.
    return g_itemFactories[kind].exchange(factory);
}

SceneItemFactory GetSceneItemFactory(size_t kind)
{
    return kind < kBuiltInItemKinds ? g_itemFactories[kind].load() : nullptr;
}
