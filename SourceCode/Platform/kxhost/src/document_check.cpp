// What a render tells the user about mistakes in the document before it starts: parameters the
// element's type does not describe, object types no plug-in registered, links to elements the
// document does not hold, and a document without a camera.
#include "kxhost/kxd.h"
#include "kxhost/runtime.h"

#include <kx/render.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <set>
#include <string>

namespace kxhost {

namespace {

// The render data the host and its render engines read, by the kind of value each holds.
const std::map<Int32, ParameterKind>& RenderSettingsParameters()
{
    static const std::map<Int32, ParameterKind> table = {
        {5008, ParameterKind::Integer}, // width
        {5009, ParameterKind::Integer}, // height
        {5016, ParameterKind::Integer}, // frame sequence
        {5017, ParameterKind::Number},  // first frame
        {5018, ParameterKind::Number},  // last frame
        {5020, ParameterKind::Integer}, // frame rate
        {5033, ParameterKind::Integer}, // picture format
        {5035, ParameterKind::Integer}, // name format
        {5036, ParameterKind::Bool},    // alpha channel
        {5038, ParameterKind::Bool},
        {5039, ParameterKind::Bool},
        {5041, ParameterKind::Path},    // picture file
        {5075, ParameterKind::Bool},    // alpha in the saved picture
        {5076, ParameterKind::Bool},    // save the picture
        {5077, ParameterKind::Integer}, // bit depth
        {5200, ParameterKind::Bool},    // save the multipass file
        {5201, ParameterKind::Bool},    // multipass as one multi-layer file
        {5202, ParameterKind::Bool},    // multipass on
        {5203, ParameterKind::Integer}, // multipass format
        {5204, ParameterKind::Any},     // multipass saver settings
        {5206, ParameterKind::Path},    // multipass file
        {5207, ParameterKind::Integer}, // multipass bit depth
        {5300, ParameterKind::Integer}, // render engine
        {9201, ParameterKind::Bool},    // multipass files named by their layers
        {5606, ParameterKind::Bool},
        {5702, ParameterKind::Any},     // saver settings
        {6008, ParameterKind::Number},  // pixel aspect
        {6014, ParameterKind::Bool},    // the engine's own (Direct) outputs
        {6019, ParameterKind::Bool},
        {7004, ParameterKind::Bool},    // render region and its borders
        {7005, ParameterKind::Integer},
        {7006, ParameterKind::Integer},
        {7007, ParameterKind::Integer},
        {7008, ParameterKind::Integer},
        {28507, ParameterKind::Any},    // colour profile
    };
    return table;
}

std::string Hex(const HostMarker& marker)
{
    std::string out;
    char buf[3];
    for (Int64 i = 0; i < marker.GetSize(); ++i) {
        std::snprintf(buf, sizeof(buf), "%02x", unsigned(marker.GetBytes()[i]));
        out += buf;
    }
    return out;
}

std::string TypeName(HostRuntime& host, Int32 type)
{
    if (type == RenderSettingsType)
        return "Render Settings";
    return host.GetTypeName(type).ToUtf8();
}

// The ids the element's type describes: the document's description of the type, the
// registration's resource, else the one the plug-in builds (asked last: building it may touch the
// element); false when none says (nothing can then be told).
bool DescribedIds(Element& e, std::set<Int32>& ids)
{
    ParameterDescription description;
    const Document* doc = e.OwningDocument();
    bool found = false;
    if (doc && doc->FindDescription(e.GetType())) {
        e.GetDescription(description);
        found = true;
    } else {
        found = Runtime().LoadDescription(e.GetType(), description);
    }
    if (!found)
        if (ElementData* d = e.PluginInstance()) {
            Int32 flags = 0;
            found = d->GetDDescription(&e, description, flags) && (flags & DESCFLAGS_DESC_LOADED);
        }
    if (!found || description.GetCount() == 0)
        return false;
    for (Int32 i = 0; i < description.GetCount(); ++i)
        ids.insert(description.GetEntry(i).id[0].id);
    // What the plug-in's Init gives a new element of the type is its own, described or not.
    if (e.PluginInstance())
        if (std::unique_ptr<Element> fresh = MakeElement(e.GetType()))
            for (const auto& [id, value] : fresh->GetDataInstance()->Entries())
                ids.insert(id);
    return true;
}

} // namespace

const std::map<Int32, ParameterKind>* DescribedParameterKinds(Int32 type)
{
    return type == RenderSettingsType ? &RenderSettingsParameters() : nullptr;
}

namespace {

// Graph nodes and what they own are for the graph's plug-ins to check.
bool InGraph(const Element& e)
{
    for (const Element* p = &e; p; p = p->List() ? p->List()->owner : nullptr)
        if (dynamic_cast<const GraphNode*>(p))
            return true;
    return false;
}

} // namespace

Int32 CheckDocumentBeforeRender(HostRuntime& host, Document& document)
{
    Int32 lines = 0;
    auto say = [&](const std::string& text) {
        host.ConsolePrint(HostString(("kxhost: " + text).c_str()), CONSOLE_WARNING);
        ++lines;
    };
    bool hasCamera = false;
    // Per type: whether it is described, and by which ids.
    std::map<Int32, std::pair<bool, std::set<Int32>>> byType;
    document.ForEach([&](Element& e) {
        if (InGraph(e))
            return;
        // A tag is named with its object: "Cube/Material".
        std::string name = e.GetName().ToUtf8();
        if (e.List() && e.List()->kind == ElementList::Kind::Tags && e.List()->owner)
            name = e.List()->owner->GetName().ToUtf8() + "/" + name;
        const Int32 type = e.GetType();
        if (type == Ocamera || IsTypeOf(type, Ocamera))
            hasCamera = true;
        // An object of a type no plug-in registered has no data of its own: it is a null.
        if (!IsKnownType(type) && dynamic_cast<Object*>(&e))
            say("'" + name + "': unknown object type " + std::to_string(type) + ", loaded as a null");
        // Ids outside the description: kept (a later version may know them) but not used.
        const std::set<Int32>* described = nullptr;
        if (IsKnownType(type) || DescribedParameterKinds(type)) {
            auto it = byType.find(type);
            if (it == byType.end()) {
                it = byType.emplace(type, std::make_pair(false, std::set<Int32>())).first;
                if (const auto* kinds = DescribedParameterKinds(type)) {
                    for (const auto& entry : *kinds)
                        it->second.second.insert(entry.first);
                    it->second.first = true;
                } else {
                    it->second.first = DescribedIds(e, it->second.second);
                }
            }
            if (it->second.first)
                described = &it->second.second;
        }
        for (const auto& [id, value] : e.GetDataInstance()->Entries()) {
            if (described && !described->count(id))
                say("'" + name + "': parameter " + std::to_string(id) + " is not a parameter of " +
                    TypeName(host, type) + "; it is kept but not used");
            if (value.GetType() == HostVariant::Type::Link) {
                const HostLink link = value.GetLink();
                if (!link.IsEmpty() && !document.ResolveLink(link))
                    say("'" + name + "': parameter " + std::to_string(id) + " links to " +
                        Hex(link.GetTarget()) + ", which the document does not hold");
            }
        }
    });
    // The host always has a view to render through; a document that brings neither a camera nor
    // a view gets the host's default one.
    if (!hasCamera && !document.GetActiveView()) {
        View* view = document.AddView("Perspective");
        Matrix m;
        m.off = Vector(0.0, 300.0, -1000.0);
        // Looking down at the origin.
        const double s = 300.0 / std::sqrt(300.0 * 300.0 + 1000.0 * 1000.0), c = std::sqrt(1.0 - s * s);
        m.v1 = Vector(1.0, 0.0, 0.0);
        m.v2 = Vector(0.0, c, s);
        m.v3 = Vector(0.0, -s, c);
        view->EditorCamera().SetMl(m);
        say("the document has no camera: rendering through the default view camera");
    }
    return lines;
}

} // namespace kxhost
