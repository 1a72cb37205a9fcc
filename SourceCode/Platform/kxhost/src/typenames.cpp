// The names of element types: the host's own types and the names plug-ins registered.
#include "kxhost/document.h"
#include "kxhost/runtime.h"
#include <kx/material.h>
#include <kx/sampling.h>

#include <map>
#include <string>

namespace kxhost {

// Looks in the built-in table first, then among the registered entries, so a registration under a
// built-in id does not change that name. An unknown type gives its number as text: 12345 becomes
// "12345", not an empty name.
HostString HostRuntime::GetTypeName(Int32 type)
{
    // Built once, on the first call, and not changed afterwards, which is why it is read before
    // the lock is taken.
    static const std::map<Int32, const char*> builtIn = {
        {Obase, "Object"},       {Opolygon, "Polygon"},   {Ospline, "Spline"},    {Olight, "Light"},
        {Ocamera, "Camera"},     {Oinstance, "Instance"}, {Onull, "Null"},        {Tbase, "Tag"},
        {Mbase, "Base Material"}, {Mmaterial, "Material"}, {Xbase, "Shader"},     {VPbase, "Video Post"},
        {Ttexture, "Texture"},   {Tuvw, "UVW"},           {Tnormal, "Normal"},    {Tvertexmap, "Vertex Map"},
        {Tvertexcolor, "Vertex Color"},                   {Tphong, "Phong"},      {Tpolygonselection, "Polygon Selection"},
        {TYPE_VELOCITY_VERTEXMAP, "Velocity Map"},       {Tcompositing, "Compositing"}, {1018545, "Emitter"},
        {VPambientocclusion, "Ambient Occlusion"},
        {Obackground, "Background"}, {Ovolumebuilder, "Volume Builder"}, {Ovolumeloader, "Volume Loader"},
        {Mnodesky, "Node Sky"}, {Oline, "Line"}, {Tpoint, "Point"}, {Tsegment, "Segment"},
        {Xvertexmap, "Vertex Map"}, {Xkinetracolor, "Kinetra Color"},
        {Xnoise, "Noise"},       {Xcheckerboard, "Checkerboard"}, {Xfresnel, "Fresnel"}, {Xlayer, "Layer"},
        {XGRADIENT_STANDIN, "Gradient"}, {Xcolor, "Color"}, {Xbitmap, "Bitmap"},
    };
    if (auto it = builtIn.find(type); it != builtIn.end())
        return HostString(it->second);
    {
        // The name is copied into the result while the lock is held, because entry refers into
        // m_registered. If two entries shared an id, the first would win.
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const auto& entry : m_registered)
            if (entry.id == type)
                return HostString(entry.name.c_str());
    }
    return HostString(std::to_string(type).c_str());
}

} // namespace kxhost
