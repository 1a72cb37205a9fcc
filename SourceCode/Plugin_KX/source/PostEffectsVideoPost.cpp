#include "PostEffectsVideoPost.h"

#include "base/HostParams.h"
#include "base/Registration.h"

#include <atomic>

namespace {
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
