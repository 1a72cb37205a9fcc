// Substance shaders in the shader trees of the legacy graph's baker and multi-shader nodes. Which
// asset each shader links is recorded with its node (sub-container 100001: file paths at 1000,
// positions in the document's asset list at 1001, both under the shader's number in walk order),
// so that after the graph is copied into another document its shaders link the same assets again;
// shaders whose asset changed are marked changed, so their bakes run again.
#pragma once
#include <kx/host.h>

#include <map>
#include <set>

class BaseContainer;
class HostDocument;
class HostElement;
class HostShader;

enum : Int32 {
    SUBSTANCE_LINK_RECORDS = 100001,
    SUBSTANCE_LINK_PATHS = 1000,
    SUBSTANCE_LINK_POSITIONS = 1001,
};

using SubstanceAssetSet = std::set<const HostElement*>;

// The Substance asset that a Substance shader links in the document; null for any other element
// or a link that names nothing there.
HostElement* GetSubstanceAsset(const HostElement* shader, const HostDocument* document);
// The asset's position in the document's list of Substance assets, from 0; -1 when not in it.
Int32 SubstanceAssetPosition(const HostDocument* document, const HostElement* asset);

// The document's Substance asset at position index (from 0) when its file parameter (resolved
// with resolve) is path; null otherwise.
HostElement* FindShaderWithFile(const HostPath& path, Int32 index, const HostDocument* document, bool resolve);

// One recording walk: the running number of Substance shaders and the records it fills.
struct SubstanceLinkRecorder {
    Int32 index = 0;
    BaseContainer* records = nullptr;
    // Every Substance shader takes the next number; one whose asset has a file gets its entries.
    void Record(HostShader* shader);
};
// The shader, then its children with their subtrees, then (withSiblings) the following siblings
// with theirs.
void RecordSubstanceLinksRecursive(HostShader* shader, SubstanceLinkRecorder& recorder, bool withSiblings);
// Rewrites sub-container 100001 of data from the shaders first and its following siblings.
void RecordSubstanceLinks(BaseContainer& data, HostShader* first);

// Links the Substance shaders of the subtree again from the records, numbering as the recording
// did: a shader whose link names nothing takes the document's asset at the recorded position when
// that asset has the recorded file; one linking an asset of another document takes the asset at
// that position with the same resolved file, else a copy of its asset inserted into the document.
void RestoreSubstanceLinksRecursive(HostShader* element, Int32& counter, const BaseContainer& records);
// RestoreSubstanceLinksRecursive from a copy of data's records for first and its following siblings.
void RestoreSubstanceLinks(const BaseContainer& data, HostShader* first);

// Marks changed (kind 4) every Substance shader of the subtree whose asset in its document is in
// the set; then (withSiblings) the following siblings with their subtrees. True when it marked one.
bool MarkChangedSubstanceShadersRecursive(HostShader* element, const SubstanceAssetSet& changed, bool withSiblings);

// Brings the change sums of the document's Substance assets up to date: entries of assets gone
// from the list are dropped; new assets and those whose sum moved are stored and put into changed.
void UpdateSubstanceAssetSignatures(std::map<const HostElement*, UInt32>& signatures, SubstanceAssetSet& changed,
                                    const HostDocument* document);
