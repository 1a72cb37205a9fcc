// The host's material exchange as node spaces serve it: the interface a space's exchange class
// implements, the packed attribute values of a viewport material description, and the host's own
// default descriptions per material type.
#pragma once
#include "kx/nodes.h"

namespace zentor {

// A 2-component vector of 64-bit floats.
using Vector2d64 = Vector2;

// One attribute of a viewport material description: its value, whether the value is the
// attribute's own (false: a texture, noise or user-data attribute drives it and the value stands
// in), and the material graph's modification stamp at export time.
struct PackedMaterialParameter {
    Data value;
    bool constant = true;
    Int64 stamp = 0;
    friend bool operator==(const PackedMaterialParameter& a, const PackedMaterialParameter& b)
    {
        return a.value == b.value && a.constant == b.constant && a.stamp == b.stamp;
    }
};

// The two port bundles of viewport material descriptions.
namespace materialtypes {
constexpr const char* kLorvanePortBundle = "zentor.material.portbundle.lorvane";
constexpr const char* kViewportMaterialBundle = "zentor.nodespace.exchange.bundle.viewportmaterial";
} // namespace materialtypes

namespace interfaces {
// A node space's material exchange: Initialize(unused, material type, graph, default node path,
// preferred node path), GetMaterialParameters() (never fails: the host's defaults instead) and
// ConfigureTextureProviderRequest(request).
constexpr const char* kMaterialExchange = "zentor.nodes.MaterialExchangeInterface";
enum MaterialExchangeMethod : size_t {
    kExchangeInitialize,
    kExchangeGetMaterialParameters,
    kExchangeConfigureTextureProviderRequest,
    kMaterialExchangeMethodCount
};
using ExchangeInitializeFn = Result<void>(Object& self, const void* context, const Data& unused,
                                          const Id& materialType, const GraphModelRef& graph,
                                          const NodePath& defaultNodePath, const NodePath& preferredNodePath);
using ExchangeGetMaterialParametersFn = DataDictionary(Object& self, const void* context);
using ExchangeConfigureTextureProviderRequestFn = Result<void>(Object& self, const void* context,
                                                               PreviewImageRequestRef request);
} // namespace interfaces

// The host's default material description for the material type (attribute id to
// PackedMaterialParameter); empty for a type the host has no defaults of, or without a host.
DataDictionary LoadMaterialDefaults(const Id& materialType);

} // namespace zentor

ZENTOR_DECLARE_DATATYPE(zentor::PackedMaterialParameter)
