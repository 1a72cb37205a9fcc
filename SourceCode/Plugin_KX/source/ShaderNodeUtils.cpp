#include "ShaderNodeUtils.h"

#include "SceneItem.h"
#include "base/Files.h"
#include "base/TexturePathResolver.h"
#include "base/Utils.h"

#include <lw/lwcore.h>
#include <lw/lwshader.h>
#include <lw/lwtexture.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace {

// The parameter names of one class in the core's order, read from a node of the class.
struct ParameterTable {
    std::vector<std::string> names;
    std::unordered_map<std::string_view, int> indices; // views into names
    // Indices found lately, by the address of the name asked: the builders pass the same literal
    // at every update, so most lookups need no hashing of the text. A hit is confirmed against
    // the node like every found index, so an address reused for other text only misses. Enough
    // slots that the literals one class is set from rarely share one.
    struct Recent {
        const char* name = nullptr;
        int index = -1;
    };
    std::array<Recent, 512> recent{};
    Recent& RecentSlot(const char* name) { return recent[(reinterpret_cast<std::uintptr_t>(name) >> 3) % recent.size()]; }
};

// Per thread, so the tables need no lock; the last class asked is kept at hand, since a builder
// sets one node's parameters in a row.
struct ParameterTables {
    std::map<std::string, std::unique_ptr<ParameterTable>, std::less<>> byClass;
    const char* lastClass = nullptr;
    ParameterTable* last = nullptr;
};
thread_local ParameterTables t_parameterTables;

void FillTable(ParameterTable& table, const LWShaderNode* node)
{
    const int count = node->GetParameterCount();
    table.indices.clear();
    table.names.clear();
    table.names.reserve(size_t(count > 0 ? count : 0));
    for (int i = 0; i < count; ++i) {
        const char* name = node->GetParameterName(i);
        table.names.emplace_back(name ? name : "");
    }
    for (size_t i = 0; i < table.names.size(); ++i)
        table.indices.emplace(table.names[i], int(i));
    table.recent.fill(ParameterTable::Recent{});
}

ParameterTable& TableOf(const LWShaderNode* node, const char* className)
{
    ParameterTables& tables = t_parameterTables;
    if (tables.last && tables.lastClass == className)
        return *tables.last;
    auto it = tables.byClass.find(std::string_view(className));
    if (it == tables.byClass.end()) {
        it = tables.byClass.emplace(className, std::make_unique<ParameterTable>()).first;
        FillTable(*it->second, node);
    }
    tables.lastClass = className;
    tables.last = it->second.get();
    return *tables.last;
}

// Whether the table still names the node's parameter at index as name.
bool Confirmed(const LWShaderNode* node, int index, const char* name)
{
    const char* actual = node->GetParameterName(index);
    return actual && std::strcmp(actual, name) == 0;
}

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

int ShaderParameterIndex(const LWShaderNode* node, const char* name)
{
    if (!node || !name)
        return node ? node->GetParameterIndex(name) : -1;
    const char* className = node->GetClassName();
    if (!className)
        return node->GetParameterIndex(name);
    ParameterTable& table = TableOf(node, className);
    ParameterTable::Recent& recent = table.RecentSlot(name);
    if (recent.name == name && Confirmed(node, recent.index, name))
        return recent.index;
    const auto it = table.indices.find(std::string_view(name));
    // A found index is checked against the node itself: a class read again under the same name
    // (or a class object at the address of a freed one) refills the table. A name the table lacks
    // is asked of the node, so the answer never rests on an old table.
    if (it != table.indices.end()) {
        if (Confirmed(node, it->second, name)) {
            recent = ParameterTable::Recent{name, it->second};
            return it->second;
        }
        FillTable(table, node);
        const auto again = table.indices.find(std::string_view(name));
        if (again != table.indices.end() && Confirmed(node, again->second, name)) {
            table.RecentSlot(name) = ParameterTable::Recent{name, again->second};
            return again->second;
        }
    }
    return node->GetParameterIndex(name);
}

bool LinkShaderNodes(LWShaderNode* source, const char* outputName, LWShaderNode* target, const char* inputName,
                     ChangeSink* recorder)
{
    if (!source || !target)
        return false;
    const int output = source->GetOutputIndex(outputName);
    const int input = ShaderParameterIndex(target, inputName);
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
    const int index = ShaderParameterIndex(node, parameterName);
    if (index == -1)
        return false;
    const std::string name = parameterName;
    const int layerIndex = ShaderParameterIndex(node, (name + "_layername").c_str());
    const int colourSpaceIndex = ShaderParameterIndex(node, (name + "_colorSpace").c_str());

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

// --- what a node holds ---

bool NodeHolds(const LWShaderNode* node, int index, float value)
{
    float held = 0.0f;
    return node && node->GetParameterFloat(index, held) && held == value;
}

bool NodeHolds(const LWShaderNode* node, int index, const LWVector3& value)
{
    LWVector3 held;
    return node && node->GetParameterFloat3(index, held) && held == value;
}

bool NodeHolds(const LWShaderNode* node, int index, const LWVector4& value)
{
    LWVector4 held;
    return node && node->GetParameterFloat4(index, held) && held == value;
}

bool NodeHolds(const LWShaderNode* node, int index, bool value)
{
    bool held = false;
    return node && node->GetParameterBool(index, held) && held == value;
}

bool NodeHolds(const LWShaderNode* node, int index, int32_t value)
{
    int32_t held = 0;
    return node && node->GetParameterInt(index, held) && held == value;
}

bool NodeHolds(const LWShaderNode* node, int index, const char* value)
{
    LWString held;
    return node && node->GetParameterString(index, held) && held.str() == (value ? value : "");
}

bool NodeHolds(const LWShaderNode* node, int index, const LWMatrix4x4& value)
{
    LWMatrix4x4 held;
    return node && node->GetParameterMatrix(index, held) && std::memcmp(held.m, value.m, sizeof held.m) == 0;
}

bool NodeHolds(const LWShaderNode* node, int index, const LWUInt4& value)
{
    LWUInt4 held;
    return node && node->GetParameterUInt4(index, held) && held == value;
}

bool NodeHoldsLink(const LWShaderNode* node, int index, const LWShaderNode* source, const char* output)
{
    if (!node || index < 0 || index >= node->GetParameterCount())
        return false;
    LWShaderNode* held = nullptr;
    LWString heldOutput;
    if (!node->GetParameterNode(index, held, heldOutput))
        return !source;
    return held == source && heldOutput.str() == (output ? output : "");
}

bool NodeHoldsTexture(const LWShaderNode* node, int index, const LWTexture* texture)
{
    LWTexture* held = nullptr;
    return node && node->GetParameterTexture(index, held) && held == texture;
}
