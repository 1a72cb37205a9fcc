// What tests set up of the host's Substance library (kx/substance.h): assets with their outputs
// and channels in a document, and how many channel images the host rendered.
#pragma once
#include <kx/substance.h>

#include <string>
#include <vector>

namespace kxtest {

struct SubstanceChannelSpec {
    Int32 id = 0;
    Int32 kind = 0;
    std::string name;
};
struct SubstanceOutputSpec {
    std::string name;
    std::vector<SubstanceChannelSpec> channels;
};

// Appends a new asset to the document's list: its file (parameter 1001, may be empty), its
// outputs, and whether its images are made anew when it changes (1004). Null without a document.
HostElement* AddSubstanceAsset(HostDocument* doc, const std::string& name, const std::string& file,
                               const std::vector<SubstanceOutputSpec>& outputs, bool regenerate = true);
// Selects or deselects an asset (the library's selected list).
void SelectSubstanceAsset(HostElement* asset, bool selected);
// The asset's outputs as the library lists them; empty for other elements.
std::vector<SubstanceOutputSpec> SubstanceAssetOutputs(const HostElement* asset);
// The number of channel images rendered for MSG_SUBSTANCE_GETBITMAP since the process started.
Int64 SubstanceRenderCount();

} // namespace kxtest
