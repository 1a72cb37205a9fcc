#include "RenderVideoPost.h"

#include "base/HostParams.h"
#include "base/Registration.h"

namespace {
class RendererVideoPostData final : public VideoPostData {};
} // namespace

bool RegisterRendererVideoPost()
{
    if (!RegisterPluginSpecs({
            {PluginKind::VideoPost, ID_RENDERER_VIDEOPOST, "VPlwrenderer", &AllocatePluginData<RendererVideoPostData>},
        }))
        return false;
    return true;
}
