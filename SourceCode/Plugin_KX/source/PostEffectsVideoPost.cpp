#include "PostEffectsVideoPost.h"

#include "base/HostParams.h"
#include "base/Registration.h"

#include <atomic>

namespace {
constexpr Int32 kPostEffectsVersion = 10999;
std::atomic<bool> g_postEffectsGpu{true};
class PostEffectsVideoPostData final : public VideoPostData {};
} // namespace

bool RegisterPostEffectsVideoPost()
{
    if (!RegisterPluginSpecs({
            {PluginKind::VideoPost, 1040189, "VPlwposteffects", &AllocatePluginData<PostEffectsVideoPostData>},
        }))
        return false;
    return true;
}

void SetPostEffectsCommandLineFlag(bool gpu)
{
    g_postEffectsGpu.store(gpu);
}

bool GetPostEffectsCommandLineFlag()
{
    return g_postEffectsGpu.load();
}

void SetPostEffectDefaults(HostElement* element, Int32 flag)
{
    (void)flag;
    BaseContainer* data = element ? element->GetDataInstance() : nullptr;
    if (!data)
        return;
    // Only the version entry so far: the effects' own defaults come with the post-effect set.
    data->SetInt32(kPostEffectsVersion, 1);
}

void BuildPostEffectDescription(HostElement* element, bool levelBelow3)
{
    // Nothing to bring up to date until the post-effect set exists.
    (void)element, (void)levelBelow3;
}

bool PostEffectMessage(HostElement* element, Int32 type, void* data)
{
    // No post-effect messages are handled until the post-effect set exists.
    (void)element, (void)type, (void)data;
    return true;
}

bool GetPostEffectEnabling(bool& answer, Int32 flags, const HostElement* element, Int32 id)
{
    // No enabling rules until the post-effect set exists: the caller's default applies.
    (void)answer, (void)flags, (void)element, (void)id;
    return false;
}

bool PostEffectGetParameterHook(const HostElement* element, const DescriptionId& id, HostVariant& value, Int32& flags)
{
    // The host's default access reads post-effect parameters.
    (void)element, (void)id, (void)value, (void)flags;
    return false;
}

bool PostEffectSetParameterHook(HostElement* element, const DescriptionId& id, const HostVariant& value, Int32& flags)
{
    (void)element, (void)id, (void)value, (void)flags;
    return false;
}
