/*
 * Implements the bake set object: its default settings, which of them are enabled, the reaction to
 * its bake button and their transfer into BakeOptions. The button makes the bake set the only
 * selected object and opens the bake dialog for the selected sets, so the selection carries the
 * choice to the dialog. Registration adds the object type first and then the command.
 */
#include "BakeSet.h"

#include "BakeCommand.h"
#include "base/HostParams.h"
#include "base/Icons.h"
#include "base/Registration.h"
#include "base/Utils.h"

#include <kx/elements.h>

#include <new>
#include <string>

namespace {

constexpr Int32 kBakeInfo = 0x10000000;
constexpr Int32 kResBakeSetName = 18;
constexpr Int32 kResBakeCommandName = 39;

const BaseContainer* DataOf(const HostElement* node)
{
    return node ? node->GetDataInstance() : nullptr;
}

} // namespace

PluginData* BakeSetData::Alloc()
{
    return new (std::nothrow) BakeSetData();
}

// These defaults match the fallbacks in ReadBakeSetSettings; change both together, or a set
// lacking a value will bake differently from a new one.
bool BakeSetData::Init(HostElement* node)
{
    BaseContainer* data = node ? node->GetDataInstance() : nullptr;
    if (!data)
        return false;
    data->SetInt32(BAKESET_WIDTH, 512);
    data->SetInt32(BAKESET_HEIGHT, 512);
    data->SetInt32(BAKESET_TILEMODE, 0);
    data->SetBool(BAKESET_AUTOTILES, true);
    data->SetInt32(BAKESET_UTILES, 1);
    data->SetInt32(BAKESET_VTILES, 1);
    return true;
}

// With tile mode 0 all three tile settings are disabled. With another mode the automatic switch is
// enabled, and the two counts only once that switch is off.
bool BakeSetData::IsParameterEnabled(const HostElement* node, Int32 id)
{
    const BaseContainer* data = DataOf(node);
    if (!data)
        return false;
    const Int32 tileMode = data->GetInt32(BAKESET_TILEMODE, 0);
    switch (id) {
    case BAKESET_AUTOTILES: return tileMode != 0;
    case BAKESET_UTILES:
    case BAKESET_VTILES: return tileMode != 0 && !data->GetBool(BAKESET_AUTOTILES, true);
    default: return true;
    }
}

bool BakeSetData::GetDEnabling(const HostElement* node, const DescriptionId& id, const HostVariant& value,
                               Int32 flags, const BaseContainer* itemDescription)
{
    (void)value, (void)flags, (void)itemDescription;
    if (id.GetDepth() == 0)
        return true;
    return IsParameterEnabled(node, id[0].id);
}

bool BakeSetData::Message(HostElement* node, Int32 type, void* data)
{
    if (type != MSG_DESCRIPTION_COMMAND || !data || !node)
        return true;
    const auto* command = static_cast<const DescriptionCommand*>(data);
    if (command->id.GetDepth() == 0 || command->id[0].id != BAKESET_BAKE)
        return true;
    HostDocument* document = node->GetDocument();
    LWKX_ASSERT(document);
    if (document) {
        // Only this bake set is selected.
        for (HostObject* o = document->GetFirstObject(); o;) {
            o->SetBits(o->GetBits() & ~UInt32(BIT_ACTIVE));
            if (HostObject* down = o->GetDown()) {
                o = down;
                continue;
            }
            // At the end of a branch, climbs to the nearest ancestor with a next sibling; past the
            // last top-level object this leaves null and ends the loop.
            while (o && !o->GetNext())
                o = o->GetUp();
            if (o)
                o = o->GetNext();
        }
        node->SetBits(node->GetBits() | BIT_ACTIVE);
        node->SetDirty(DIRTYFLAGS_SELECT);
    }
    if (HostServices* host = kx::Host())
        host->PostUpdate();
    OpenBakeDialog(true);
    return true;
}

void ReadBakeSetSettings(BakeOptions& options, const HostElement* bakeSet)
{
    const BaseContainer* data = DataOf(bakeSet);
    LWKX_ASSERT(bakeSet && bakeSet->GetType() == ID_BAKESET_OBJECT && data);
    const BaseContainer empty;
    // Without data the empty container supplies the fallback of every setting.
    const BaseContainer& d = data ? *data : empty;
    options.width = d.GetInt32(BAKESET_WIDTH, 512);
    options.height = d.GetInt32(BAKESET_HEIGHT, 512);
    options.tileMode = d.GetInt32(BAKESET_TILEMODE, 0);
    options.autoTiles = d.GetBool(BAKESET_AUTOTILES, true);
    // Counts stored in the set have no effect while tiling is off: 4 x 2 with mode 0 still bakes
    // as 1 x 1.
    options.uTiles = 1;
    options.vTiles = 1;
    if (options.tileMode != 0) {
        options.uTiles = d.GetInt32(BAKESET_UTILES, 1);
        options.vTiles = d.GetInt32(BAKESET_VTILES, 1);
    }
    options.uvTagName = d.GetString(BAKESET_UVTAG);
    TrimString(options.uvTagName, U' ');
}

bool RegisterBakeSet()
{
    HostBitmap* icon = LoadPluginIcon("icon-bakeset.tif", 32, 32, 1.0);
    // The spec keeps only a pointer to this text, so the string has to live until the registration
    // below.
    const std::string name = HostToStdString(GetResourceText(kResBakeSetName));
    PluginSpec spec{PluginKind::Object, ID_BAKESET_OBJECT, name.c_str(), &BakeSetData::Alloc, kBakeInfo};
    spec.description = "Olwbakeset";
    spec.icon = icon;
    const bool object = RegisterPluginSpec(spec);
    ReleaseIcon(icon);
    if (!object)
        return false;
    auto* command = new (std::nothrow) BakeCommand();
    if (!command)
        return false;
    // The first icon was released after the object's registration, so the command loads its own.
    // If the command fails, the object stays registered although the result is false.
    icon = LoadPluginIcon("icon-bakeset.tif", 32, 32, 1.0);
    const bool registered = RegisterCommandPlugin(ID_BAKE_COMMAND, GetResourceText(kResBakeCommandName), kBakeInfo,
                                                  icon, HostString(), command);
    ReleaseIcon(icon);
    return registered;
}

bool InitBaking()
{
    return true;
}
