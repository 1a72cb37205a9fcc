// Texture binding and the colour texture sampler of light items.
#include "SceneItemKinds.h"

#include "ColorSettings.h"
#include "SceneCommon.h"
#include "ShaderNodeUtils.h"
#include "base/LWFile.h"
#include "base/TexturePathResolver.h"
#include "base/Utils.h"

#include <lw/lwcore.h>
#include <lw/lwshader.h>

// Resolves the file for the frame's time, then tries to set it on the parameter. If that fails the
// parameter is emptied, so the node does not go on showing an earlier texture. An empty file name
// takes the same way but gives no warning.
void SceneLight::BindTexture(const LWFile& file, LWShaderNode* node, const char* textureParameter, bool withLayer,
                             const std::string& itemName, FrameInfo& frame)
{
    if (!node)
        return;
    HostPath framePath;
    file.ResolveFileAtTime(framePath, frame.time, frame.frameRate);
    // Set here but not cleared, so one animated file is enough however many still ones are bound
    // after it.
    if (file.IsAnimated())
        animatedTexture = true;
    HostPath path = ResolveTexturePath(&frame.textures, framePath, false);
    const auto warn = [&] {
        LW_Log(LW_LOG_WARNING, "Light '%s': Could not resolve Texture '%s'", itemName.c_str(),
               HostToStdString(framePath.GetString()).c_str());
    };
    // A render that stops on missing resources must meet the file the user named.
    bool warned = false;
    if (path.IsEmpty() && !framePath.IsEmpty() && !frame.notRenderSetting20302) {
        path = framePath;
        warn();
        warned = true;
    }
    if (!path.IsEmpty() &&
        SetShaderTextureParam(node, textureParameter, path.GetString(), withLayer ? file.layerset : HostString(),
                              frame.colorConverter.MapInputColorSpace(file.colorspace), &frame.textures,
                              frame.notRenderSetting20302, nullptr))
        return;
    if (const int index = ShaderParameterIndex(node, textureParameter); index >= 0 && !NodeHoldsTexture(node, index, nullptr))
        node->SetParameterTexture(index, nullptr);
    // One warning per file, also when the unresolved path was tried and the core refused it.
    if (!framePath.IsEmpty() && !warned)
        warn();
}

// Returns the sampler with its update still open: BeginUpdate has been called here and EndUpdate
// has not. A null return opens nothing.
LWShaderNode* SceneLight::GetTextureSampler(const std::string& samplerName, const HostPath& path,
                                            const HostString& layer, const HostString& colourSpace, HostDocument*,
                                            size_t index, size_t keep, TexturePathResolver* resolver,
                                            bool continueOnMissing)
{
    // Samplers from position keep onwards are released, last one first: with three held and keep
    // at 1, two go.
    while (textureSamplers.size() > keep) {
        if (textureSamplers.back())
            LW_ShaderNode_Release(textureSamplers.back());
        textureSamplers.pop_back();
    }
    HostPath resolved = ResolveTexturePath(resolver, path, false);
    if (resolved.IsEmpty()) {
        // Leaves before a sampler is created; without continueOnMissing the unresolved path is
        // passed on as it stands.
        if (continueOnMissing)
            return nullptr;
        resolved = path;
    }
    LWShaderNode* sampler = nullptr;
    // A sampler held at this index is reused under the name it was made with. A new one goes to
    // the end of the list, which is position index when the indices are asked for in sequence.
    if (index < textureSamplers.size()) {
        sampler = textureSamplers[index];
    } else {
        sampler = LW_ShaderNode_Get(samplerName.c_str(), "TextureSampler");
        if (!sampler)
            return nullptr;
        textureSamplers.push_back(sampler);
    }
    if (!sampler)
        return nullptr;
    sampler->BeginUpdate();
    SetShaderTextureParam(sampler, "tex0", resolved.GetString(), layer, colourSpace, resolver, continueOnMissing,
                          nullptr);
    return sampler;
}
