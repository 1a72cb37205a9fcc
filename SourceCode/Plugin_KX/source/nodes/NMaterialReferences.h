// What the material commands and the reference collection do to node materials: a refresh that
// makes every input port of the graph count as changed, and the materials its reference nodes
// point to.
#pragma once
#include <set>

class HostMaterial;

// Touches the value of every input port of every node but the output node in one transaction,
// then tells the material it changed; failures are written to the console.
void RefreshNodeMaterial(HostMaterial* material);
// Adds the materials the graph's reference nodes (also inside groups) point to.
void CollectNodeMaterialReferences(HostMaterial* material, std::set<HostMaterial*>& referencedMaterials);
