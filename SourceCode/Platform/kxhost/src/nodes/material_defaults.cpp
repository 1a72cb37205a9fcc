// The host's own viewport material defaults: what the viewport draws for a node material whose
// exchange has nothing better to say. Kept apart from the material exchange's parameter storage.
#include "graphs.h"

#include <kx/nodes/materialexchange.h>

using namespace zentor;

namespace kxhost::nodes {

namespace {

void Put(DataDictionary& d, const char* attribute, Data value)
{
    (void)d.Set(Id(attribute).Intern(), Data(PackedMaterialParameter{std::move(value), true, 0}));
}

const Color kGrey{0.5, 0.5, 0.5};

} // namespace

DataDictionary MaterialDefaults(const Id& materialType)
{
    DataDictionary d;
    if (materialType == Id(materialtypes::kLorvanePortBundle)) {
        Put(d, "overall_tint", Data(Color{1, 1, 1}));
        Put(d, "diffuse_color", Data(kGrey));
        Put(d, "diffuse_weight", Data(Float(1)));
        Put(d, "emission_color", Data(Color{0, 0, 0}));
        Put(d, "emission_weight", Data(Float(0)));
        Put(d, "fresnel_type", Data(Id("ior").Intern()));
    } else if (materialType == Id(materialtypes::kViewportMaterialBundle)) {
        Put(d, "type", Data(Id("dielectric").Intern()));
        Put(d, "base.color", Data(kGrey));
        Put(d, "base.color_weight", Data(Float(1)));
        Put(d, "emission.color", Data(Color{0, 0, 0}));
        Put(d, "emission.color_weight", Data(Float(0)));
    }
    return d;
}

} // namespace kxhost::nodes
