// The host's hair material: a fixed network of a "KXHairAttribute" node, which reads the values
// the hair geometry packed on every strand, feeding a "Hair" surface shader.
#pragma once
#include "SceneMaterial.h"

class HairMaterial final : public SceneMaterial {
public:
    HairMaterial();

    // The slot's node with its default output; false for a slot above 5.
    bool GetOutput(int32_t slot, MaterialOutput& out) const override;
    bool BuildShaderGraph(MaterialBuildContext& ctx) override;

    int32_t outputs[MATERIAL_OUTPUT_COUNT]; // only the surface is ever set
};
