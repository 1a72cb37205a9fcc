#include "ShaderNodeUtils.h"

#include "SceneItem.h"
#include "base/Files.h"
#include "base/TexturePathResolver.h"
#include "base/Utils.h"

#include <lw/lwcore.h>
#include <lw/lwshader.h>
#include <lw/lwtexture.h>

#include <cstring>
#include <string>

namespace {

void Report(ChangeSink* recorder, int status)
{
    if (recorder)
        recorder->Notify(status != 0);
}

void Report(TextureResultSink* sink, int status)
{
    if (sink)
        sink->Receive(status);
}

} // namespace

bool LinkShaderNodes(LWShaderNode* source, const char* outputName, LWShaderNode* target, const char* inputName,
                     ChangeSink* recorder)
{
    if (!source || !target)
        return false;
    const int output = source->GetOutputIndex(outputName);
    const int input = target->GetInputIndex(inputName);
    if (output == -1 || input == -1)
        return false;
    Report(recorder, target->SetParameterNode(input, source, source->GetOutputName(output)));
    return true;
}

bool ConnectShaderPorts(LWShaderNode* source, int outputIndex, LWShaderNode* target, int inputIndex,
                        ChangeSink* recorder)
{
    if (!target || outputIndex == -1 || inputIndex == -1)
        return false;
    // Without a source the input's link is removed.
    const char* output = source ? source->GetOutputName(outputIndex) : nullptr;
    Report(recorder, target->SetParameterNode(inputIndex, source, output));
    return true;
}

bool IsLightShaderNode(const LWShaderNode* node)
{
    if (!node)
        return false;
    const char* cls = node->GetClassName();
    for (const char* light : {"Light", "Light_Dome", "Light_IES", "Light_Portal", "PhysicalSun"})
        if (std::strcmp(cls, light) == 0)
            return true;
    return false;
}

bool SetShaderTextureParam(LWShaderNode* node, const char* parameterName, const HostString& path,
                           const HostString& layerName, const HostString& colourSpace,
                           TexturePathResolver* resolver, bool checkExistence, TextureResultSink* sink)
{
    if (!node || !parameterName)
        return false;
    const int index = node->GetParameterIndex(parameterName);
    if (index == -1)
        return false;
    const std::string name = parameterName;
    const int layerIndex = node->GetParameterIndex((name + "_layername").c_str());
    const int colourSpaceIndex = node->GetParameterIndex((name + "_colorSpace").c_str());

    HostString trimmed = path;
    TrimString(trimmed, U' ');
    if (trimmed.IsEmpty()) {
        Report(sink, node->SetParameterTexture(index, nullptr));
        return true;
    }
    const HostString forward = ToForwardSlashes(trimmed);
    const std::string file = HostToStdString(forward);

    bool obtained = false;
    int status = 0;
    const bool tiled = node->TakesTiledTextures();
    if (tiled && file.find("<UDIM>") != std::string::npos) {
        LWUDIMTexture* tiles = LW_UDIMTexture_Get(file.c_str());
        status = node->SetParameterUDIMTexture(index, tiles);
        obtained = tiles != nullptr;
        LW_UDIMTexture_Release(tiles);
    } else if (tiled && file.find("<UVTILE>") != std::string::npos) {
        LWUVTILETexture* tiles = LW_UVTILETexture_Get(file.c_str());
        status = node->SetParameterUVTILETexture(index, tiles);
        obtained = tiles != nullptr;
        LW_UVTILETexture_Release(tiles);
    } else {
        if (checkExistence && resolver && !resolver->FileExists(HostPath(forward))) {
            LW_Log(LW_LOG_WARNING, "Texture file does not exist. Path: '%s'", file.c_str());
            Report(sink, node->SetParameterTexture(index, nullptr));
            return false;
        }
        LWTexture* texture = LW_Texture_Get(file.c_str());
        status = node->SetParameterTexture(index, texture);
        obtained = texture != nullptr;
        LW_Texture_Release(texture);
    }
    Report(sink, status);
    if (obtained) {
        if (layerIndex != -1)
            Report(sink, node->SetParameterString(layerIndex, HostToStdString(layerName).c_str()));
        if (colourSpaceIndex != -1)
            Report(sink, node->SetParameterString(colourSpaceIndex, HostToStdString(colourSpace).c_str()));
    }
    return obtained;
}
