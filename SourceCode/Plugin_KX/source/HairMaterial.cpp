/*
 * Builds the shader network for one instance of a hair material and records where its surface node
 * sits. BuildShaderGraph acquires two nodes from the instance, wires them through kLinks and
 * stores the hair node's position in outputs. GetOutput answers from that array, so it reports -1
 * as the surface node until a build has succeeded. The collector is optional and receives the
 * changes made on the way.
 */
#include "HairMaterial.h"

#include "SceneCommon.h"
#include "SceneItem.h"
#include "ShaderAttributes.h"
#include "ShaderNodeUtils.h"
#include "base/Utils.h"

#include <kx/hair.h>
#include <lw/lwcore.h>

namespace {

// From the attribute node's outputs into the hair shader's inputs, in this order.
const char* const kLinks[][2] = {
    {"outColor", "irefl_color"},
    {"outColor", "diffuse_color"},
    {"outPReflColor", "refl_color"},
    {"outTranslucencyColor", "trans_color"},
    {"outTransparencyWeight", "transp_weight"},
    {"outStdMatDiffuseWeight", "diffuse_weight"},
    {"outStdMatIReflWeight", "irefl_weight"},
    {"outStdMatIReflGloss", "irefl_gloss"},
    {"outStdMatPReflWeight", "refl_weight"},
    {"outStdMatPReflGloss", "refl_gloss"},
    {"outStdMatTranslucencyWeight", "trans_weight"},
};

// Closes the update opened by BeginUpdate and hands the resulting bits to the collector, when
// there is one.
void Register(LWShaderNode* node, MaterialBuildContext& ctx)
{
    const uint32_t bits = node->EndUpdate();
    if (ctx.collector)
        ctx.collector->NotifyBits(bits);
}

} // namespace

HairMaterial::HairMaterial()
{
    // -1 marks a slot without a node; 0 would name the first node of the instance.
    for (int32_t& output : outputs)
        output = -1;
}

bool HairMaterial::GetOutput(int32_t slot, MaterialOutput& out) const
{
    const bool known = slot >= 0 && slot < MATERIAL_OUTPUT_COUNT;
    LWKX_ASSERT(known);
    if (!known)
        return false;
    // A known slot succeeds even with no node behind it, so callers have to look for -1 in
    // nodeIndex.
    out.nodeIndex = outputs[slot];
    out.outputName.clear();
    return true;
}

bool HairMaterial::BuildShaderGraph(MaterialBuildContext& ctx)
{
    LWKX_ASSERT(ctx.material && ctx.instance && ctx.frame);
    if (!ctx.material || !ctx.instance || !ctx.frame)
        return false;
    LWKX_ASSERT(ctx.material->GetType() == Mhair);
    const std::string hairName = ctx.frame->MakeShaderName("Hair", ctx.material, ctx.instance->index, std::string());
    LWShaderNode* hair = ctx.instance->AcquireNode(hairName, "Hair", {}, ctx.collector);
    if (!hair) {
        LW_Log(LW_LOG_ERROR, "HairMaterial: Material '%s': Could not create shader '%s'",
               ctx.frame->MakeItemName(ctx.material, ctx.instance->index).c_str(), hairName.c_str());
        return false;
    }
    // The hair update stays open while the links are made and closes last, after the attribute
    // node's.
    hair->BeginUpdate();
    const std::string attributeName =
        ctx.frame->MakeShaderName("KXHairAttribute", ctx.material, ctx.instance->index, std::string());
    LWShaderNode* attribute = ctx.instance->AcquireNode(attributeName, "KXHairAttribute", {}, ctx.collector);
    if (!attribute)
        return false;
    attribute->BeginUpdate();
    for (const auto& link : kLinks)
        LinkShaderNodes(attribute, link[0], hair, link[1], ctx.collector);
    if (!AddHairAttributeAssociations(ctx, attribute, ctx.instance, ctx.users, ctx.material, nullptr, ctx.document)) {
        LW_Log(LW_LOG_ERROR, "StdHairMaterial: Name:'%s' Could not add explicit vertex attributes",
               attributeName.c_str());
        return false;
    }
    Register(attribute, ctx);
    // A negative index means the shader has no such parameter, and the step is skipped.
    const int compatibility = ShaderParameterIndex(hair, "shaveCompatibility");
    if (compatibility >= 0) {
        const int status = hair->SetParameterBool(compatibility, true);
        if (ctx.collector)
            ctx.collector->Notify(status != 0);
    }
    Register(hair, ctx);
    // The output is a position in the instance's node list, so the pointers are collected in that
    // same order for the search.
    std::vector<const LWShaderNode*> nodes;
    for (const ShaderNodeEntry& entry : ctx.instance->nodes)
        nodes.push_back(entry.node);
    outputs[MATERIAL_OUTPUT_SURFACE] = IndexOfPointer<const LWShaderNode>(nodes, hair);
    LWKX_ASSERT(outputs[MATERIAL_OUTPUT_SURFACE] >= 0);
    return true;
}
