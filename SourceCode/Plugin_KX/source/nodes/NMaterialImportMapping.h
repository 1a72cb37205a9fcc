// The one table of the material import that says which node port receives an exchange
// parameter. Built at the node-system start, freed at its end, only read in between.
#pragma once
#include <kx/nodes.h>

#include <unordered_map>

// Exchange parameter id -> port id; keys equal when their texts are.
using MaterialImportMapping = std::unordered_map<zentor::Id, zentor::Id, zentor::IdHash>;

// Installs a fresh table of every row (an existing one is reported and replaced).
zentor::Result<void> BuildMaterialImportMapping();
// Empties the slot; nothing when it is empty.
void FreeMaterialImportMapping();
// Null outside the node system's life.
const MaterialImportMapping* GetMaterialImportMapping();
// The port of the exchange id; empty when it has no row, and after a consistency report when
// there is no table.
zentor::Id FindMaterialImportPort(const zentor::Id& exchangeId);
