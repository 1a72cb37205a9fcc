/*
 * Turns a fixed list of text pairs into a hash map from exchange parameter ids to port ids and
 * keeps it in one file-wide slot. The build fills the slot, the free empties it, and the lookup
 * reads whatever it holds at that moment. Nothing here locks the slot, so building and freeing
 * must not overlap with a lookup.
 */
#include "nodes/NMaterialImportMapping.h"

#include "base/Utils.h"

#include <memory>

using namespace zentor;

namespace {

constexpr const char* kAssertFile = "source/nodes/NMaterialImport";

std::unique_ptr<MaterialImportMapping> g_mapping;

// Plain text pointers keep the table constant data; the ids are made from them only when the map
// is built.
struct MappingRow {
    const char* exchangeId;
    const char* portId;
};

// The enumerations and normal spaces have no rows: their mappers name their ports themselves.
// The overall and the coat normal name the same ports, each of its own bump-map node.
const MappingRow kRows[] = {
    {"diffuse_color", "lorvane4kx.nodes.core.material.diffuse_color"},
    {"diffuse_weight", "lorvane4kx.nodes.core.material.diffuse_weight"},
    {"diffuse_roughness", "lorvane4kx.nodes.core.material.diffuse_roughness"},
    {"overall_tint", "lorvane4kx.nodes.core.material.overall_color"},
    {"opacity", "lorvane4kx.nodes.core.material.opacity_color"},
    {"emission_color", "lorvane4kx.nodes.core.material.emission_color"},
    {"emission_weight", "lorvane4kx.nodes.core.material.emission_weight"},
    {"reflection_color", "lorvane4kx.nodes.core.material.refl_color"},
    {"reflection_weight", "lorvane4kx.nodes.core.material.refl_weight"},
    {"reflection_ior", "lorvane4kx.nodes.core.material.refl_ior"},
    {"reflection_roughness", "lorvane4kx.nodes.core.material.refl_roughness"},
    {"metalness", "lorvane4kx.nodes.core.material.refl_metalness"},
    {"reflection_aniso", "lorvane4kx.nodes.core.material.refl_aniso"},
    {"reflection_aniso_rot", "lorvane4kx.nodes.core.material.refl_aniso_rotation"},
    {"reflectivity", "lorvane4kx.nodes.core.material.refl_reflectivity"},
    {"metal_edge_tint", "lorvane4kx.nodes.core.material.refl_edge_tint"},
    {"sheen_color", "lorvane4kx.nodes.core.material.sheen_color"},
    {"sheen_weight", "lorvane4kx.nodes.core.material.sheen_weight"},
    {"sheen_roughness", "lorvane4kx.nodes.core.material.sheen_roughness"},
    {"coat_color", "lorvane4kx.nodes.core.material.coat_color"},
    {"coat_weight", "lorvane4kx.nodes.core.material.coat_weight"},
    {"coat_reflectivity", "lorvane4kx.nodes.core.material.coat_reflectivity"},
    {"coat_roughness", "lorvane4kx.nodes.core.material.coat_roughness"},
    {"coat_ior", "lorvane4kx.nodes.core.material.coat_ior"},
    {"transmission_color", "lorvane4kx.nodes.core.material.refr_color"},
    {"transmission_weight", "lorvane4kx.nodes.core.material.refr_weight"},
    {"transmission_roughness", "lorvane4kx.nodes.core.material.refr_roughness"},
    {"transmission_ior", "lorvane4kx.nodes.core.material.refr_ior"},
    {"transmission_disp", "lorvane4kx.nodes.core.material.refr_abbe"},
    {"overall_normal", "lorvane4kx.nodes.core.bumpmap.input"},
    {"overall_normal_weight", "lorvane4kx.nodes.core.bumpmap.scale"},
    {"coat_normal", "lorvane4kx.nodes.core.bumpmap.input"},
    {"coat_normal_weight", "lorvane4kx.nodes.core.bumpmap.scale"},
};
// Stops the build when a row is added or dropped without this count being changed too.
static_assert(sizeof(kRows) / sizeof(kRows[0]) == 33);

} // namespace

Result<void> BuildMaterialImportMapping()
{
    if (g_mapping)
        ReportAssertion(kAssertFile, __LINE__);
    // The map is filled aside and moved into the slot last, so a lookup finds either the earlier
    // table or the full new one. The move destroys the earlier table.
    auto mapping = std::make_unique<MaterialImportMapping>();
    mapping->reserve(sizeof(kRows) / sizeof(kRows[0]));
    for (const MappingRow& row : kRows)
        mapping->emplace(Id(row.exchangeId), Id(row.portId));
    g_mapping = std::move(mapping);
    return {};
}

void FreeMaterialImportMapping()
{
    g_mapping.reset();
}

// The caller borrows the pointer: it dangles after the next build or free.
const MaterialImportMapping* GetMaterialImportMapping()
{
    return g_mapping.get();
}

// The port id is returned by value, so it outlives the table. A caller sees the same empty id for
// an unknown parameter and for a missing table; only the second is reported.
Id FindMaterialImportPort(const Id& exchangeId)
{
    if (!g_mapping) {
        ReportAssertion(kAssertFile, __LINE__);
        return Id();
    }
    auto it = g_mapping->find(exchangeId);
    return it == g_mapping->end() ? Id() : it->second;
}
