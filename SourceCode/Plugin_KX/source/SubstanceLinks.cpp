/*
 * Keeps Substance shaders linked to their assets when a shader tree moves between documents. The
 * recording walk gives each Substance shader a running number and stores its asset's unresolved
 * file and list position under it; the restoring walk must visit the same tree in the same order,
 * because the number alone ties a shader to its record. Separately, stored change sums yield a set
 * of changed assets, which the marking walk turns into dirty shaders.
 */
#include "SubstanceLinks.h"

#include "base/HostParams.h"
#include "base/ObjectQueries.h"

#include <kx/elements.h>
#include <kx/substance.h>
#include <kx/values.h>

namespace {

bool IsSubstanceShader(const HostElement* e)
{
    return e && e->IsInstanceOf(TYPE_SUBSTANCE_SHADER);
}

HostElement* FirstAsset(const HostDocument* document)
{
    const HostSubstanceLibrary* lib = kx::SubstanceLibrary();
    // A missing library or null document reads as an empty list, so the loops over assets need no
    // check of their own.
    return lib && document ? lib->firstAsset(const_cast<HostDocument*>(document)) : nullptr;
}

HostElement* LastAsset(const HostDocument* document)
{
    HostElement* last = nullptr;
    for (HostElement* a = FirstAsset(document); a; a = a->GetNext())
        last = a;
    return last;
}

HostLink ShaderLink(const HostElement* shader)
{
    // Reads the link without resolving it, so that Restore can tell an empty link from one whose
    // target lies outside the document.
    const BaseContainer* data = shader->GetDataInstance();
    const HostVariant* v = data ? data->Find(SUBSTANCESHADER_ASSET) : nullptr;
    return v ? v->GetLink() : HostLink();
}

void LinkAsset(HostShader* shader, const HostElement* asset)
{
    shader->GetDataInstance()->SetLink(SUBSTANCESHADER_ASSET, asset);
    shader->SetDirty(DIRTYFLAGS_DATA);
}

void Restore(HostShader* shader, HostDocument* document, const HostPath& path, Int32 position)
{
    const HostSubstanceLibrary* lib = kx::SubstanceLibrary();
    const HostLink link = ShaderLink(shader);
    HostElement* here = link.IsEmpty() ? nullptr : document->ResolveLink(link);
    if (here && here->IsInstanceOf(TYPE_SUBSTANCE_ASSET))
        return; // linked in its own document: nothing to mend
    HostElement* elsewhere = !link.IsEmpty() && lib && lib->resolveAsset ? lib->resolveAsset(link) : nullptr;
    // With no asset to be reached through the link, only the record is left; the path is compared
    // unresolved because Record stored it that way.
    if (!elsewhere) {
        if (HostElement* found = FindShaderWithFile(path, position, document, false))
            LinkAsset(shader, found);
        return;
    }
    // The file is resolved against the asset's own document, then compared with resolved paths in
    // the target.
    const HostPath resolved = GetResolvedFileParam(elsewhere, elsewhere->GetDocument(), true);
    if (!resolved.IsEmpty())
        if (HostElement* found = FindShaderWithFile(resolved, position, document, true)) {
            LinkAsset(shader, found);
            return;
        }
    // The copy belongs to this function until insertAsset succeeds, hence the delete on failure.
    // In an empty target, a first shader's asset from position 0 is copied to position 0; a later
    // shader linking the same asset finds that copy there if its resolved file matches, and no
    // second one is made.
    HostElement* copy = elsewhere->GetClone();
    if (!copy)
        return;
    if (!lib || !lib->insertAsset(document, copy, LastAsset(document))) {
        delete copy;
        return;
    }
    LinkAsset(shader, copy);
}

} // namespace

HostElement* GetSubstanceAsset(const HostElement* shader, const HostDocument* document)
{
    if (!IsSubstanceShader(shader) || !document)
        return nullptr;
    const BaseContainer* data = shader->GetDataInstance();
    HostElement* asset = data ? data->GetLink(SUBSTANCESHADER_ASSET, document) : nullptr;
    return asset && asset->IsInstanceOf(TYPE_SUBSTANCE_ASSET) ? asset : nullptr;
}

Int32 SubstanceAssetPosition(const HostDocument* document, const HostElement* asset)
{
    Int32 n = 0;
    for (HostElement* a = FirstAsset(document); a; a = a->GetNext(), ++n)
        if (a == asset)
            return n;
    return -1;
}

HostElement* FindShaderWithFile(const HostPath& path, Int32 index, const HostDocument* document, bool resolve)
{
    if (path.IsEmpty() || !document || index < 0)
        return nullptr;
    Int32 position = 0;
    // Only the asset at index is compared; the same file elsewhere in the list doesn't count. With
    // one file at positions 0 and 2, index 2 therefore gives the second of them.
    for (HostElement* a = FirstAsset(document); a; a = a->GetNext(), ++position)
        if (position == index)
            return GetResolvedFileParam(a, document, resolve) == path ? a : nullptr;
    return nullptr;
}

void SubstanceLinkRecorder::Record(HostShader* shader)
{
    if (!IsSubstanceShader(shader) || !records)
        return;
    // The number is taken before the early returns below, so a shader without a usable asset still
    // uses one up. Of three shaders with the middle one unlinked, 0 and 2 get entries and 1 stays
    // a gap, which keeps the restoring count in step.
    const Int32 n = index++;
    HostDocument* document = shader->GetDocument();
    HostElement* asset = GetSubstanceAsset(shader, document);
    if (!asset)
        return;
    const HostPath path = GetResolvedFileParam(asset, document, false);
    const Int32 position = SubstanceAssetPosition(document, asset);
    if (path.IsEmpty() || position < 0)
        return;
    BaseContainer paths = records->GetContainer(SUBSTANCE_LINK_PATHS) ? *records->GetContainer(SUBSTANCE_LINK_PATHS)
                                                                      : BaseContainer();
    BaseContainer positions = records->GetContainer(SUBSTANCE_LINK_POSITIONS)
                                  ? *records->GetContainer(SUBSTANCE_LINK_POSITIONS)
                                  : BaseContainer();
    paths.Set(n, HostVariant(path));
    positions.SetInt32(n, position);
    records->SetContainer(SUBSTANCE_LINK_PATHS, paths);
    records->SetContainer(SUBSTANCE_LINK_POSITIONS, positions);
}

void RecordSubstanceLinksRecursive(HostShader* shader, SubstanceLinkRecorder& recorder, bool withSiblings)
{
    for (HostShader* s = shader; s; s = withSiblings ? s->GetNext() : nullptr) {
        recorder.Record(s);
        // This loop already steps through the children, so the call passes false; with true, later
        // children would be visited and numbered again.
        for (HostShader* child = s->GetDown(); child; child = child->GetNext())
            RecordSubstanceLinksRecursive(child, recorder, false);
    }
}

void RecordSubstanceLinks(BaseContainer& data, HostShader* first)
{
    BaseContainer records;
    // Both sub-containers are set even if no shader gets an entry, because the restoring walk
    // gives up when either is missing and would then not mend links into other documents either.
    records.SetContainer(SUBSTANCE_LINK_PATHS, BaseContainer());
    records.SetContainer(SUBSTANCE_LINK_POSITIONS, BaseContainer());
    SubstanceLinkRecorder recorder;
    recorder.records = &records;
    RecordSubstanceLinksRecursive(first, recorder, true);
    data.SetContainer(SUBSTANCE_LINK_RECORDS, records);
}

void RestoreSubstanceLinksRecursive(HostShader* element, Int32& counter, const BaseContainer& records)
{
    const BaseContainer* paths = records.GetContainer(SUBSTANCE_LINK_PATHS);
    const BaseContainer* positions = records.GetContainer(SUBSTANCE_LINK_POSITIONS);
    if (!element || !paths || !positions)
        return;
    if (IsSubstanceShader(element))
        if (HostDocument* document = element->GetDocument()) {
            // A gap in the records gives an empty path and position 0. The empty path matches no
            // asset, so a shader whose link leads nowhere is left as it is.
            const HostVariant* p = paths->Find(counter);
            Restore(element, document, p ? p->GetPath() : HostPath(), positions->GetInt32(counter, 0));
        }
    // Numbered as the recording numbers: Substance shaders only. Counting every shader would read
    // another shader's record as soon as a plain shader comes first.
    if (IsSubstanceShader(element))
        ++counter;
    for (HostShader* child = element->GetDown(); child; child = child->GetNext())
        RestoreSubstanceLinksRecursive(child, counter, records);
}

void RestoreSubstanceLinks(const BaseContainer& data, HostShader* first)
{
    const BaseContainer* stored = data.GetContainer(SUBSTANCE_LINK_RECORDS);
    if (!stored)
        return;
    const BaseContainer records = *stored; // the walk's links may rewrite the node's container
    // One counter runs through all siblings and their subtrees, as the recorder's index does;
    // restarting it per sibling would read the wrong records.
    Int32 counter = 0;
    for (HostShader* s = first; s; s = s->GetNext())
        RestoreSubstanceLinksRecursive(s, counter, records);
}

bool MarkChangedSubstanceShadersRecursive(HostShader* element, const SubstanceAssetSet& changed, bool withSiblings)
{
    bool marked = false;
    for (HostShader* s = element; s; s = withSiblings ? s->GetNext() : nullptr) {
        if (HostElement* asset = GetSubstanceAsset(s, s->GetDocument()); asset && changed.count(asset)) {
            s->SetDirty(DIRTYFLAGS_DATA);
            marked = true;
        }
        // The |= evaluates the call even when marked is already true, so the walk doesn't stop at
        // the first hit.
        for (HostShader* child = s->GetDown(); child; child = child->GetNext())
            marked |= MarkChangedSubstanceShadersRecursive(child, changed, false);
    }
    return marked;
}

void UpdateSubstanceAssetSignatures(std::map<const HostElement*, UInt32>& signatures, SubstanceAssetSet& changed,
                                    const HostDocument* document)
{
    std::set<const HostElement*> listed;
    for (HostElement* asset = FirstAsset(document); asset; asset = asset->GetNext()) {
        listed.insert(asset);
        const UInt32 signature = ObjectDirtySum(asset);
        // try_emplace leaves an existing entry alone, so it->second is still the old sum for the
        // comparison. A stored 5 against a current 7 is overwritten and reported; an equal sum is
        // not.
        auto [it, added] = signatures.try_emplace(asset, signature);
        if (added || it->second != signature) {
            it->second = signature;
            changed.insert(asset);
        }
    }
    // Entries are matched by address only, so assets that are gone are not dereferenced, nor are
    // they added to changed. A null document lists nothing and so empties signatures.
    for (auto it = signatures.begin(); it != signatures.end();)
        it = listed.count(it->first) ? std::next(it) : signatures.erase(it);
}
