// The light object's answers to host messages: parameter reactions, the target tag menu, the
// file parameters' assets, the object's name query and its creation from a menu.
#include "LightObject/LightObject.h"

#include "base/MatrixMath.h"
#include "GraphMaterial.h"
#include "base/HostParams.h"
#include "base/LWFile.h"
#include "base/Utils.h"

#include <kx/files.h>

#include <cmath>

namespace {

constexpr Int32 MSG_ASSET_ENUMERATION = 112004;
constexpr Int32 MSG_ASSET_RENAME = 112010;
constexpr Int32 MSG_PATH_MAP = 200000040;
constexpr Int32 MSG_SYNC_TYPE = 20;

constexpr Int32 LIGHT_BUTTON_TARGET = 21001;
// These two values are both the menu entry ids and what comes back in popup.chosen, where 0 stands
// for building the menu.
constexpr Int32 MENU_TARGET_TAG = 900000;
constexpr Int32 MENU_TARGET_TAG_AND_NULL = 900001;
constexpr Int32 TARGETTAG_LINK = 1001;
// Multiplied by the light's Z axis as it is, so a scaled light puts its target proportionally
// further away.
constexpr double kTargetDistance = 100.0;

// The asset messages walk this list, so a file parameter missing from it is neither collected nor
// renamed nor remapped.
const Int32 kFileParams[] = {LIGHT_TEXTURE, DOME_TEXTURE, DOME_BACKPLATE_TEXTURE, IES_FILE};

Vector Cross(const Vector& a, const Vector& b)
{
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
double Dot(const Vector& a, const Vector& b)
{
    return a.x * b.x + a.y * b.y + a.z * b.z;
}
Vector Scale(const Vector& a, double s)
{
    return {a.x * s, a.y * s, a.z * s};
}
Vector Add(const Vector& a, const Vector& b)
{
    return {a.x + b.x, a.y + b.y, a.z + b.z};
}
// Applies the three axes and leaves out the offset, which Inverse then handles by itself.
Vector ApplyAxes(const Matrix& m, const Vector& p)
{
    return Add(Scale(m.v1, p.x), Add(Scale(m.v2, p.y), Scale(m.v3, p.z)));
}
// The inverse of an affine matrix; the identity when it is singular.
Matrix Inverse(const Matrix& m)
{
    // The cross products of the axis pairs, divided by the determinant, form the inverse. For axes
    // scaled by 2, 4 and 5, r0 is (20, 0, 0) and the determinant is 40, so the first entry becomes
    // 0.5.
    const Vector r0 = Cross(m.v2, m.v3), r1 = Cross(m.v3, m.v1), r2 = Cross(m.v1, m.v2);
    const double det = Dot(m.v1, r0);
    // Catches only determinants that are practically zero; very small but valid scales still get a
    // real inverse.
    if (std::fabs(det) < 1e-300)
        return Matrix();
    const double k = 1.0 / det;
    // Rows of the inverse axes are r0, r1, r2 scaled; as columns (v1, v2, v3) they transpose.
    Matrix inv;
    inv.v1 = Scale(Vector(r0.x, r1.x, r2.x), k);
    inv.v2 = Scale(Vector(r0.y, r1.y, r2.y), k);
    inv.v3 = Scale(Vector(r0.z, r1.z, r2.z), k);
    // Needs the finished inverse axes, so it comes last. With a uniform scale of 2 and an offset
    // of 10 on X, the inverse offset is -5.
    inv.off = Scale(ApplyAxes(inv, m.off), -1.0);
    return inv;
}

// Walks the siblings from o onwards and recurses into their children, so a call with the
// document's first object covers the whole tree. Null ends it at once.
void ClearActiveObjects(HostObject* o)
{
    for (; o; o = o->GetNext()) {
        o->SetBits(o->GetBits() & ~UInt32(BIT_ACTIVE));
        ClearActiveObjects(o->GetDown());
    }
}

void OnParameterSet(HostObject* light, LightObject& data, Int32 id)
{
    // Runs after the value has been stored, so the getters below see the new setting.
    switch (id) {
    case LIGHT_TYPE: {
        const Int32 t = GetLightInt(light, LIGHT_TYPE, LIGHTTYPE_POINT);
        // Switching to an infinite or area light sets the intensity back to 1, whatever the
        // previous type used.
        if (t == LIGHTTYPE_INFINITE || t == LIGHTTYPE_AREA)
            light->SetParameter(DescriptionId(LIGHT_INTENSITY), HostVariant(1.0), 0);
        // The path has to be cleared together with the web. If it stayed, LoadIESShape would see
        // the same path on a switch back to IES and return with the web still empty.
        if (t != LIGHTTYPE_IES) {
            data.iesShape.Reset();
            data.iesPath = HostPath();
        }
        // Written on every type change: 1 for a sun and 0 for the rest, replacing a value set
        // before.
        SetLightFloat(light, LIGHT_SHADOW_SAMPLES_SCALE, t == LIGHTTYPE_SUN ? 1.0 : 0.0);
        if (t == LIGHTTYPE_IES)
            UpdateIESProfile(light);
        break;
    }
    case IES_FILE: UpdateIESProfile(light); break;
    case LIGHT_INTENSITY: {
        const double intensity = GetLightFloat(light, LIGHT_INTENSITY, 1.0);
        // For a spot without decay the stop follows the intensity as its square root, so 400 gives
        // 20. Zero and negative values leave the old stop alone.
        if (GetLightInt(light, LIGHT_TYPE, LIGHTTYPE_POINT) == LIGHTTYPE_SPOT &&
            GetLightInt(light, LIGHT_DECAY_TYPE, 0) == 0 && intensity > 0)
            SetLightFloat(light, LIGHT_FALLOFF_STOP, std::sqrt(intensity));
        break;
    }
    default: break;
    }
}

void TargetTagMenu(HostObject* light, DescriptionPopup& popup)
{
    HostDocument* doc = light->GetDocument();
    // The same message arrives for two jobs: with nothing chosen the entries are filled in,
    // otherwise the chosen one is carried out.
    if (popup.chosen == 0) {
        if (!popup.menu)
            return;
        // The prefix goes on both entries as soon as the light has a target tag.
        const char* prefix = light->GetTag(Ttarget, 0) ? "&d&" : "";
        popup.menu->SetString(MENU_TARGET_TAG, CStrToHostString((std::string(prefix) + "Add Target Tag").c_str()));
        popup.menu->SetString(MENU_TARGET_TAG_AND_NULL,
                              CStrToHostString((std::string(prefix) + "Add Target Tag and Null").c_str()));
        return;
    }
    if (!doc)
        return;
    // Everything up to EndUndo forms a single undo step, so the tag and the null disappear
    // together.
    doc->StartUndo();
    HostTag* tag = light->MakeTag(Ttarget);
    if (tag) {
        doc->AddUndo(UNDOTYPE_NEW, tag);
        // The new tag is already in this list and loses its flag with the others, so it must be
        // activated after the loop.
        for (HostTag* t = light->GetFirstTag(); t; t = t->GetNext())
            t->SetBits(t->GetBits() & ~UInt32(BIT_ACTIVE));
        tag->SetBits(tag->GetBits() | BIT_ACTIVE);
    }
    if (popup.chosen == MENU_TARGET_TAG_AND_NULL) {
        HostElement* made = HostElement::Alloc(Onull);
        HostObject* target = made ? made->ToObject() : nullptr;
        if (target) {
            doc->AddUndo(UNDOTYPE_NEW, target);
            doc->AddUndo(UNDOTYPE_CHANGE, target);
            target->SetName(light->GetName() + HostString(".Target"));
            Matrix mg = light->GetMg();
            // Moves the copied global matrix along the light's third axis. A light at (0, 50, 0)
            // with that axis at (0, 0, 1) gets its target at (0, 50, 100).
            mg.off = Add(mg.off, Scale(mg.v3, kTargetDistance));
            HostObject* parent = light->GetUp();
            // The target becomes a sibling of the light, so its wanted global matrix is expressed
            // relative to the parent. Under an unrotated parent at (10, 0, 0), the global point
            // (0, 50, 100) becomes (-10, 50, 100). Without a parent, global and local are the
            // same.
            target->SetMl(parent ? MultiplyMatrix(Inverse(parent->GetMg()), mg) : mg);
            if (tag) {
                doc->AddUndo(UNDOTYPE_CHANGE, tag);
                tag->GetDataInstance()->SetLink(TARGETTAG_LINK, target);
            }
            doc->InsertObject(target, parent, light);
            // Clears the light and any other selected object first, so that the target ends up as
            // the only active one.
            ClearActiveObjects(doc->GetFirstObject());
            target->SetBits(target->GetBits() | BIT_ACTIVE);
        }
    }
    doc->EndUndo();
    if (HostServices* host = kx::Host())
        host->PostUpdate();
}

// The light's values a new light graph starts from (direct reads: the graph does not exist yet).
const LightShaderParameter kGraphStart[] = {
    {LIGHT_COLOR, "color"},           {11003, "temperature"},          {LIGHT_INTENSITY, "intensity"},
    {11022, "exposure"},              {LIGHT_UNITS_TYPE, "unitsType"}, {11006, "lumensperwatt"},
    {LIGHT_DECAY_TYPE, "decayType"},  {LIGHT_FALLOFF_START, "falloffStart"},
    {LIGHT_FALLOFF_STOP, "falloffStop"}, {11020, "spotConeFalloffAngle"}, {11021, "dropoff"},
};

// The first texture tag whose assigned material is this very object, or null. The search ends at
// the first number for which the light has no tag.
HostTag* TagOfMaterial(const HostObject* light, const HostMaterial* material, const HostDocument* doc)
{
    for (Int32 nr = 0; HostTag* tag = light->GetTag(Ttexture, nr); ++nr)
        if (GetAssignedMaterial(tag, doc) == material)
            return tag;
    return nullptr;
}

void ToggleGraph(HostObject* light)
{
    HostDocument* doc = light->GetDocument();
    if (!doc)
        return;
    HostMaterial* m = nullptr;
    // Whether m gets filled decides the direction: an existing graph is removed, a missing one is
    // created.
    GetTextureTagOutputShaderNode(light, doc, nullptr, &m);
    doc->StartUndo();
    if (m) {
        // The tag that holds this graph goes with it; other materials of the light stay.
        HostTag* tag = TagOfMaterial(light, m, doc);
        // The tag was looked up before this point because the search compares assigned materials,
        // which no longer works once m is destroyed. Each undo entry is also made while its
        // element still exists.
        doc->AddUndo(UNDOTYPE_DELETE, m);
        m->Destroy();
        if (tag) {
            doc->AddUndo(UNDOTYPE_DELETE, tag);
            tag->Destroy();
        }
    } else {
        const Int32 type = GetLightInt(light, LIGHT_TYPE, LIGHTTYPE_POINT);
        // Types from dome to sun map to consecutive presets, dome being 2001 and the next type
        // 2002; the others share 2000. This depends on the order of the type values, so inserting
        // a type in that range shifts the presets.
        const Int32 preset = type >= LIGHTTYPE_DOME && type <= LIGHTTYPE_SUN ? 2001 + type - LIGHTTYPE_DOME : 2000;
        HostMaterial* created =
            CreateShaderGraphPreset(doc, preset, light->GetName() + HostString(" Material"), 0);
        if (created) {
            // A texture tag without a material is reused before a new one is made. Tags that
            // already hold a material are not touched.
            HostTag* tag = nullptr;
            for (Int32 nr = 0; HostTag* t = light->GetTag(Ttexture, nr); ++nr)
                if (!GetAssignedMaterial(t, doc)) {
                    tag = t;
                    break;
                }
            if (!tag) {
                doc->AddUndo(UNDOTYPE_CHANGE, light);
                tag = light->MakeTag(Ttexture);
                if (tag) {
                    doc->AddUndo(UNDOTYPE_NEW, tag);
                    doc->AddUndo(UNDOTYPE_CHANGE, tag);
                    // Only a newly made tag gets this projection; a reused one keeps its setting.
                    tag->GetDataInstance()->SetInt32(TEXTURETAG_PROJECTION, TEXTUREPROJECTION_UVW);
                }
            }
            if (tag) {
                doc->AddUndo(UNDOTYPE_CHANGE, tag);
                tag->GetDataInstance()->SetLink(TEXTURETAG_MATERIAL, created);
            }
            HostString className;
            HostGraphNode* node = GetGraphMaterialOutputShaderNode(created, &className);
            // Only the types from infinite to area take over their values, because the names in
            // kGraphStart are those of that light shader.
            if (node && type >= LIGHTTYPE_INFINITE && type <= LIGHTTYPE_AREA) {
                // Read straight from the container: the tag is linked by now, so the usual getters
                // would ask the new graph first and could return the preset's value instead of the
                // light's.
                const BaseContainer& data = *light->GetDataInstance();
                for (const LightShaderParameter& p : kGraphStart) {
                    const Int32 port = GetShaderNodePortId(className, p.coreName);
                    // A name without a port and a parameter that was never stored are both
                    // skipped, which leaves the preset's own value in place.
                    if (const HostVariant* v = port >= 0 ? data.Find(p.id) : nullptr)
                        node->SetParameter(DescriptionId(port), *v, 0);
                }
            }
        }
    }
    doc->EndUndo();
    if (HostServices* host = kx::Host())
        host->PostUpdate();
}

void EditGraph(HostObject* light)
{
    HostDocument* doc = light->GetDocument();
    HostMaterial* m = nullptr;
    if (!doc || !GetTextureTagShaderNode(light, doc, nullptr, &m) || !m)
        return;
    // All materials are deselected first, so the light's graph is the only active one when the
    // editor command runs.
    for (HostMaterial* other = doc->GetFirstMaterial(); other; other = other->GetNext())
        other->SetBits(other->GetBits() & ~UInt32(BIT_ACTIVE));
    m->SetBits(m->GetBits() | BIT_ACTIVE);
    if (HostServices* host = kx::Host())
        host->CallCommand(ID_OPEN_SHADER_GRAPH_EDITOR, 0);
}

} // namespace

bool LightObject::Message(HostElement* node, Int32 type, void* data)
{
    HostObject* light = node ? node->ToObject() : nullptr;
    // An element that is no object, or a light without a container, is passed to the base class,
    // since the cases below read parameters.
    if (!light || !light->GetDataInstance())
        return ObjectData::Message(node, type, data);
    switch (type) {
    // Repeated updates cost a path lookup but no new parse, as LoadIESShape stops when the path is
    // the same.
    case MSG_UPDATE:
        // The file may have been set without its change message (by a script or a command).
        if (GetLightInt(light, LIGHT_TYPE, LIGHTTYPE_POINT) == LIGHTTYPE_IES)
            UpdateIESProfile(light);
        break;
    case MSG_SYNC_TYPE: SyncLightTypeWithShader(light); break;
    case MSG_MENU_CREATE:
        // The handles are laid out along the axes the document's editor shows.
        if (const auto* doc = static_cast<const HostDocument*>(data))
            light->GetDataInstance()->SetInt32(LIGHT_ORIENTATION_MODE, doc->GetOrientation());
        break;
    case MSG_DESCRIPTION_COMMAND: {
        const auto* command = static_cast<const DescriptionCommand*>(data);
        // The depth is checked before the first level is read; a missing command or an empty id
        // becomes button 0, which matches nothing.
        const Int32 button = command && command->id.GetDepth() > 0 ? command->id[0].id : 0;
        if (button == LIGHT_BUTTON_GRAPH)
            ToggleGraph(light);
        else if (button == LIGHT_BUTTON_EDIT_GRAPH)
            EditGraph(light);
        // Creating or removing the graph can change where the profile path is read from, so it is
        // resolved again.
        if ((button == LIGHT_BUTTON_GRAPH || button == LIGHT_BUTTON_EDIT_GRAPH) &&
            GetLightInt(light, LIGHT_TYPE, LIGHTTYPE_POINT) == LIGHTTYPE_IES)
            UpdateIESProfile(light);
        break;
    }
    case MSG_DESCRIPTION_VALUE_SET: {
        const auto* id = static_cast<const DescriptionId*>(data);
        LWKX_ASSERT(id && id->GetDepth() > 0);
        // Repeats the assertion's condition so that a bad id is also ignored where the assertion
        // does not stop the program.
        if (id && id->GetDepth() > 0)
            OnParameterSet(light, *this, (*id)[0].id);
        break;
    }
    case MSG_DESCRIPTION_POPUP: {
        auto* popup = static_cast<DescriptionPopup*>(data);
        // Lets only the two menu entries and the request to build the menu through, so
        // TargetTagMenu need not deal with other choices.
        if (popup && popup->id.GetDepth() > 0 && popup->id[0].id == LIGHT_BUTTON_TARGET &&
            (popup->chosen == 0 || popup->chosen == MENU_TARGET_TAG || popup->chosen == MENU_TARGET_TAG_AND_NULL))
            TargetTagMenu(light, *popup);
        break;
    }
    case MSG_ASSET_ENUMERATION:
        if (auto* request = static_cast<AssetRequest*>(data)) {
            // Works on a copy, so that naming this light as the owner does not alter the caller's
            // request.
            AssetRequest own = *request;
            own.owner = light;
            for (Int32 id : kFileParams)
                GetLWFileParameter(light, DescriptionId(id)).CollectAssets(own);
        }
        break;
    case MSG_ASSET_RENAME:
        if (auto* request = static_cast<RenameRequest*>(data))
            for (Int32 id : kFileParams) {
                LWFile file = GetLWFileParameter(light, DescriptionId(id));
                // Written back only when the file reports a change; unaffected parameters are not
                // stored again.
                if (file.RenameAsset(*request, light))
                    SetLWFileParameter(light, DescriptionId(id), file);
            }
        break;
    case MSG_PATH_MAP:
        if (const auto* map = static_cast<const PathMap*>(data))
            for (Int32 id : kFileParams) {
                LWFile file = GetLWFileParameter(light, DescriptionId(id));
                // Handled as in the rename case: no write without a change.
                if (file.ApplyPathMap(map))
                    SetLWFileParameter(light, DescriptionId(id), file);
            }
        break;
    case MSG_NAME_QUERY:
        // The name is given for kind 1 only; any other kind has it set to null.
        if (auto* query = static_cast<LightNameQuery*>(data))
            query->name = query->kind == 1 ? "Olwlight" : nullptr;
        break;
    default: break;
    }
    // Handled messages go on to the base class as well, so its result is what the caller gets.
    return ObjectData::Message(node, type, data);
}
