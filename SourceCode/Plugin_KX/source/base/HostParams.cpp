/*
 * Reads and edits element parameters, their descriptions, render settings and a few dialog items
 * through the host's interfaces. The typed getters share one read that tolerates a null element.
 * Description helpers either change an entry's settings in place or climb from a group to its
 * parent until they reach the root, with a bound on the number of steps. The find functions return
 * null when nothing matches, and the functions that add or replace something leave the target as
 * it was when a check fails.
 */
#include "base/HostParams.h"

#include <kx/dialog.h>

namespace {

// The success of GetParameter is not reported: a null element or a failed read leaves the
// default-constructed variant, and the typed getters below return whatever that converts to.
// Callers that must tell a missing parameter from a default one need GetParameter itself, as
// GetParamLink does.
HostVariant ReadParam(const HostElement* element, const DescriptionId& id)
{
    HostVariant value;
    if (element)
        element->GetParameter(id, value, 0);
    return value;
}

bool IsHidden(const BaseContainer& settings)
{
    return settings.GetBool(DESC_HIDE, false);
}

// The description entry whose first id level is id (data type and creator not compared).
const ParameterDescription::Entry* FindByFirstLevel(const ParameterDescription* description, Int32 id)
{
    for (Int32 i = 0; i < description->GetCount(); ++i) {
        const auto& e = description->GetEntry(i);
        // The depth test comes first because an entry with an empty id has no level 0 to compare.
        if (e.id.GetDepth() > 0 && e.id[0].id == id)
            return &e;
    }
    return nullptr;
}

Int32 FirstLevel(const DescriptionId& id)
{
    return id.GetDepth() > 0 ? id[0].id : 0;
}

} // namespace

bool GetParamBool(const HostElement* element, const DescriptionId& id)
{
    return ReadParam(element, id).GetInt32() != 0;
}

Int32 GetParamInt(const HostElement* element, const DescriptionId& id)
{
    return ReadParam(element, id).GetInt32();
}

Int32 GetParamEnum(const HostElement* element, const DescriptionId& id)
{
    return GetParamInt(element, id);
}

// Keeps the low 16 bits, so a value outside the range wraps instead of being clamped: -1 becomes
// 65535 and 65537 becomes 1.
UInt32 GetParamUInt16(const HostElement* element, const DescriptionId& id)
{
    return UInt32(GetParamInt(element, id)) & 0xffffu;
}

double GetParamFloat(const HostElement* element, const DescriptionId& id)
{
    return ReadParam(element, id).GetFloat();
}

float GetParamFloat32(const HostElement* element, const DescriptionId& id)
{
    return float(GetParamFloat(element, id));
}

Vector GetParamVector(const HostElement* element, const DescriptionId& id)
{
    return ReadParam(element, id).GetVector();
}

HostTime GetParamTime(const HostElement* element, const DescriptionId& id)
{
    return ReadParam(element, id).GetTime();
}

HostString GetParamString(const HostElement* element, const DescriptionId& id)
{
    return ReadParam(element, id).GetString();
}

HostPath GetParamPath(const HostElement* element, const DescriptionId& id)
{
    return ReadParam(element, id).GetPath();
}

HostElement* GetParamLink(const HostElement* element, Int32 id, const HostDocument* document)
{
    HostVariant value;
    // The type is checked before the link is taken out, so a parameter of another kind gives null
    // instead of a converted value.
    if (!element || !document || !element->GetParameter(DescriptionId(id), value, 0) ||
        value.GetType() != HostVariant::Type::Link || value.GetLink().IsEmpty())
        return nullptr;
    return document->ResolveLink(value.GetLink());
}

bool ShowDescriptionParam(ParameterDescription* description, const DescriptionId& id, bool visible)
{
    BaseContainer* settings = description ? description->FindParameter(id) : nullptr;
    if (!settings)
        return false;
    settings->SetBool(DESC_HIDE, !visible);
    return true;
}

void SendDescriptionCommand(Int32 buttonId, HostElement* element, HostDocument* document)
{
    if (!element)
        return;
    // The element receives the command first, then the check with the document, then the end of
    // the interaction. The document may be null and is passed on as it is.
    DescriptionCommand command{DescriptionId(buttonId)};
    element->Message(MSG_DESCRIPTION_COMMAND, &command);
    DescriptionCheck check{document, DescriptionId(buttonId)};
    element->Message(MSG_DESCRIPTION_CHECK, &check);
    element->Message(MSG_DESCRIPTION_INTERACTION_END);
}

void SetDescGroupEntries(ParameterDescription* description, Int32 groupId, bool visible)
{
    if (!description)
        return;
    for (Int32 i = 0; i < description->GetCount(); ++i) {
        auto& e = description->GetEntry(i);
        // Compares the direct parent only: entries in a subgroup of groupId keep their state, and
        // so does the entry of the group itself unless it is its own parent.
        if (e.group.GetDepth() > 0 && e.group[0].id == groupId)
            e.settings.SetBool(DESC_HIDE, !visible);
    }
}

bool SetDescriptionEntryFlag(ParameterDescription* description, const DescriptionId& id, bool value)
{
    BaseContainer* settings = description ? description->FindParameter(id) : nullptr;
    if (!settings)
        return false;
    settings->SetBool(DESC_LAYOUTFLAG, value);
    return true;
}

bool RemoveCycleEntry(ParameterDescription* description, const DescriptionId& id, Int32 choice)
{
    BaseContainer* settings = description ? description->FindParameter(id) : nullptr;
    const BaseContainer* choices = settings ? settings->GetContainer(DESC_CYCLE) : nullptr;
    if (!choices)
        return false;
    // The list is reachable only as const, so a copy is edited and stored back. When Remove fails,
    // the settings are not touched.
    BaseContainer edited = *choices;
    if (!edited.Remove(choice))
        return false;
    settings->SetContainer(DESC_CYCLE, edited);
    return true;
}

// Tells entries that hold a value from pure layout or command elements. The kind is tested first;
// an entry of another kind is still refused when it has a group scale or a command id.
bool IsValueDescElement(const BaseContainer& settings)
{
    switch (settings.GetInt32(DESC_ELEMENTKIND, 0)) {
    case DESCKIND_BUTTON:
    case DESCKIND_SEPARATOR:
    case DESCKIND_STATICTEXT:
    case DESCKIND_POPUP: return false;
    default: break;
    }
    return !settings.Has(DESC_GROUPSCALE) && !settings.Has(DESC_COMMANDID);
}

bool FindDescriptionEntryValue(const ParameterDescription* description, Int32 id, Int32& group)
{
    if (!description)
        return false;
    const DescriptionId wanted(id);
    ParameterDescription::Iterator it = description->IterateBegin();
    DescriptionId entryId, entryGroup;
    bool found = false;
    while (description->IterateNext(it, entryId, entryGroup)) {
        // Leaves by break, not by return, so that IterateEnd below closes the iteration on both
        // outcomes. Without a match, group keeps the caller's value.
        if (entryId.GetDepth() > 0 && entryId[0].Matches(wanted[0])) {
            group = FirstLevel(entryGroup);
            found = true;
            break;
        }
    }
    description->IterateEnd(it);
    return found;
}

// Climbs from the parameter's own group to the last one below the root. For a parameter in group
// 20, with 20 inside 10 and 10 inside the root, group starts as 20, becomes 10 in the first pass,
// and the second pass finds the root above 10 and returns. On false, group is -1.
bool ParameterDescription::FindTopGroup(const ParameterDescription* description, Int32 id, Int32& group)
{
    group = -1;
    Int32 g = 0;
    if (!FindDescriptionEntryValue(description, id, g))
        return false;
    group = g;
    // A description whose groups form a loop would never reach the root; stop after one pass.
    for (Int32 guard = 0; guard <= description->GetCount(); ++guard) {
        const Entry* e = FindByFirstLevel(description, g);
        // A group without an entry of its own ends the climb, and the last id reached is the
        // answer.
        if (!e)
            return true;
        Int32 parent = FirstLevel(e->group);
        if (parent == DESCID_ROOT)
            return true;
        group = parent;
        g = parent;
    }
    return true;
}

// Visible means that neither the group nor a described ancestor is hidden, except that the ids in
// exempt are not tested during the climb. With group 20 inside a hidden group 10, the answer is
// false, but it is true when exempt holds 10 and 10 lies under the root.
bool IsDescGroupVisible(const ParameterDescription* description, const DescriptionId& group,
                        const Int32* exempt, Int32 exemptCount)
{
    if (!description)
        return false;
    const BaseContainer* settings = description->FindParameter(group);
    // This first test ignores the exempt list: a starting group that is hidden itself gives false
    // even when it is listed there.
    if (!settings || IsHidden(*settings))
        return false;
    DescriptionId current = group;
    bool result = true;
    for (Int32 guard = 0; result && guard <= description->GetCount(); ++guard) {
        const ParameterDescription::Entry* found = nullptr;
        for (Int32 i = 0; i < description->GetCount() && !found; ++i)
            if (description->GetEntry(i).id.Matches(current))
                found = &description->GetEntry(i);
        // A group between the parameter and the root that is not described: nothing more to see.
        if (!found)
            return result;
        bool isExempt = false;
        for (Int32 k = 0; exempt && k < exemptCount; ++k)
            isExempt = isExempt || FirstLevel(found->id) == exempt[k];
        if (!isExempt)
            result = !IsHidden(found->settings);
        if (FirstLevel(found->group) == DESCID_ROOT)
            return result;
        current = found->group;
    }
    // Reached when a hidden group stopped the loop, or when the groups form a ring and the bound
    // ran out; both count as not visible.
    return false;
}

BaseVideoPost* FindVideoPost(const HostRenderSettings* settings, Int32 type)
{
    if (!settings)
        return nullptr;
    for (BaseVideoPost* vp = settings->GetFirstVideoPost(); vp; vp = vp->GetNext())
        if (vp->IsInstanceOf(type))
            return vp;
    return nullptr;
}

bool HasVideoPost(const HostRenderSettings* settings, Int32 type)
{
    return FindVideoPost(settings, type) != nullptr;
}

// Calling this again gives the existing video post rather than a second one of the type. No undo
// step is added here, so a caller that wants one has to record it.
BaseVideoPost* FindOrAddVideoPost(HostRenderSettings* settings, Int32 type)
{
    if (!settings)
        return nullptr;
    if (BaseVideoPost* existing = FindVideoPost(settings, type))
        return existing;
    BaseVideoPost* vp = BaseVideoPost::Alloc(type);
    if (!vp)
        return nullptr;
    if (!settings->InsertVideoPost(vp, nullptr)) {
        // The settings refused the new video post, so it has no other owner and is destroyed here.
        vp->Destroy();
        return nullptr;
    }
    return vp;
}

bool IsNodeEnabled(const HostElement* element)
{
    return element && (element->GetBits() & BIT_DISABLED) == 0;
}

void SetNodeEnabled(HostElement* element, bool enable)
{
    if (!element)
        return;
    UInt32 bits = element->GetBits();
    // The flag is stored inverted, so enabling clears it. The remaining bits are written back
    // unchanged.
    element->SetBits(enable ? (bits & ~UInt32(BIT_DISABLED)) : (bits | BIT_DISABLED));
}

HostMultipass* FindMultipassEntry(const HostRenderSettings* settings, Int32 passKind)
{
    if (!settings)
        return nullptr;
    for (HostMultipass* mp = settings->GetFirstMultipass(); mp; mp = mp->GetNext()) {
        const BaseContainer* data = static_cast<const HostElement*>(mp)->GetDataInstance();
        const HostVariant* kind = data ? data->Find(1000) : nullptr;
        // The type test keeps an entry of another type under this id from matching through a
        // conversion.
        if (kind && kind->GetType() == HostVariant::Type::Int32 && kind->GetInt32() == passKind)
            return mp;
    }
    return nullptr;
}

HostMaterial* GetAssignedMaterial(const HostTag* tag, const HostDocument* document)
{
    if (!tag)
        return nullptr;
    const BaseContainer* data = tag->GetDataInstance();
    HostElement* linked = data ? data->GetLink(1010, document) : nullptr;
    // The link can point to an element of another kind, so its type is checked before it is
    // treated as a material.
    return linked && linked->IsInstanceOf(Mbase) ? linked->ToMaterial() : nullptr;
}

const UnitScaleData* GetUnitScale(const HostElement* element)
{
    const BaseContainer* data = element ? element->GetDataInstance() : nullptr;
    if (!data)
        return nullptr;
    // The cast relies on the custom data type id passed in the same call; the two must stay in
    // step. No copy is made, so the pointer should not be kept beyond the element's data.
    return static_cast<const UnitScaleData*>(data->GetCustomData(DOCUMENT_UNITSCALE, CUSTOMDATATYPE_UNITSCALE));
}

bool IsInteractiveHost()
{
    HostServices* host = kx::Host();
    if (!host)
        return false;
    if (host->GetRunMode() == RUNMODE_NOUI)
        return false;
    return !host->IsNoUserInterface();
}

// The caller's cache slot is reused while CheckCache is false and the object's data is not dirty;
// otherwise it is replaced. A failed allocation leaves the slot null, and null is returned.
HostObject* EmptyNullCache(HostObject* object, const HierarchyHelp& help, HostObject*& cache)
{
    if (!object)
        return nullptr;
    if (cache && !object->CheckCache(help) && !object->IsDirty(DIRTYFLAGS_DATA))
        return object->GetCache();
    // A new null each time, so whatever showed the old cache sees a change.
    HostObject* fresh = HostObject::Alloc(Onull);
    // The old null is destroyed after the new one was allocated, so the two cannot share an
    // address and a comparison of pointers sees the change.
    if (cache)
        cache->Destroy();
    cache = fresh;
    return cache;
}

// Acts only when the link currently resolves to the element being replaced and both old and new
// are of the required type. The undo step is recorded for element, so data is expected to be that
// element's own container.
bool ReplaceLinkWithUndo(HostElement* element, BaseContainer& data, Int32 linkId, const ElementReplaceData& replace,
                         HostDocument* document, Int32 requiredType)
{
    HostElement* linked = document ? data.GetLink(linkId, document) : nullptr;
    if (!linked || linked != replace.element || !linked->IsInstanceOf(requiredType) || !replace.replacement ||
        !replace.replacement->IsInstanceOf(requiredType))
        return false;
    // The undo step has to come before SetLink, while the old link is still in place.
    document->AddUndo(UNDOTYPE_CHANGE_SMALL, element);
    data.SetLink(linkId, replace.replacement);
    return true;
}

void AddStaticText(HostDialog* dialog, Int32 id, const HostString& text)
{
    if (!dialog)
        return;
    BaseContainer settings(GADGET_STATICTEXT);
    settings.SetBool(1, false);
    settings.SetBool(6, false);
    settings.SetString(2, text);
    dialog->AddGadget(GADGET_STATICTEXT, id, text, 0, 0, 0, settings);
}

bool IsPointInDialogItem(const HostDialog* dialog, Int32 id, Int32 x, Int32 y)
{
    // The coordinates are by-value parameters, so converting them to the dialog's system here does
    // not reach the caller.
    if (!dialog || !dialog->Global2Local(x, y))
        return false;
    Int32 left = 0, top = 0, width = 0, height = 0;
    if (!dialog->GetItemDim(id, left, top, width, height))
        return false;
    // The right and bottom edges lie outside: with left 10 and width 20, x from 10 to 29 is inside
    // and 30 is not. An item of zero width or height contains no point.
    return left <= x && x < left + width && top <= y && y < top + height;
}

HostPath GetResolvedFileParam(const HostElement* element, const HostDocument* document, bool resolve)
{
    if (!element || !document)
        return HostPath();
    HostVariant value;
    if (!element->GetParameter(DescriptionId(1001), value, 0))
        return HostPath();
    HostPath path = value.GetPath();
    HostServices* host = kx::Host();
    HostPath found;
    // Only a successful search replaces the path. Otherwise the stored text is returned as it
    // stands, so a non-empty result does not prove that the file exists.
    if (resolve && !path.IsEmpty() && host &&
        host->FindTexture(document->GetPath(), path, HostPath(), found, nullptr, nullptr))
        path = found;
    return path;
}

