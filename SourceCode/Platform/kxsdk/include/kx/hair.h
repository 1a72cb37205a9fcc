// The host's hair: hair objects, their material tag and material, and the hair library that
// generates an object's hairs for rendering.
#pragma once
#include "kx/elements.h"

// Hair objects, the tag that gives one its hair material, and the hair material.
constexpr Int32 Ohair = 1017305;
constexpr Int32 Thairmaterial = 1017729;
constexpr Int32 HAIRMATERIALTAG_MATERIAL = 1000; // link: the hair material
constexpr Int32 Mhair = 1017730;

// The hairs an object generated (points in world space) and what the generation made for the
// render queries; both are freed through the library.
struct HostHairSet;
struct HostHairRenderData;

struct HostHairRoot {
    Vector position; // world space
    Vector normal;
};

struct HostHairRootData {
    Int32 root = 0; // the root's index in the object's root list
    Vector uv;
};

// The per-hair material query fills this many results, in this order (1-based as the results are
// numbered): 1 diffuse on, 2 specular on, 3 translucency on, 4 diffuse weight, 5 primary specular
// weight, 6 secondary specular weight, 7 translucency weight, 8 primary sharpness, 9 secondary
// sharpness, 10 primary gloss, 11 primary shift, 12 secondary gloss, 13 specular brightness,
// 14 secondary shift, 15 backlight, 16 backlight falloff, 17 translucency depth, 18 shadow
// density, 19 ambient, 20 self shadow.
constexpr Int32 kHairMaterialResults = 20;

// Library 1018173.
constexpr Int32 LIBRARY_HAIR = 1018173;
struct HostHairLibrary {
    Int32 version;
    Int32 size;
    // Locked by anyone.
    bool (*IsLocked)(HostObject* hair);
    // (hair object, document, 0, 1, 0); false when the object is locked already or refuses.
    bool (*Lock)(HostObject* hair, HostDocument* doc, Int32 a, Int32 b, Int32 c);
    void (*Unlock)(HostObject* hair);
    // (hair object, 0, -1, -1, out render data, 0): the hairs of the object's current state;
    // null (and no render data) when the object cannot generate.
    HostHairSet* (*Generate)(HostObject* hair, Int32 a, Int32 b, Int32 c, HostHairRenderData** renderData,
                             Int32 flags);
    void (*FreeHairSet)(HostHairSet* set);
    void (*FreeRenderData)(HostHairRenderData* data);
    Int32 (*GetHairCount)(const HostHairSet* set);
    Int32 (*GetSegmentCount)(const HostHairSet* set);
    // The points of hair i start at i x (segments + 1).
    const Vector* (*GetPoints)(const HostHairSet* set);
    HostHairRoot (*GetRoot)(const HostHairSet* set, Int32 hair);
    // False for a hair without root data.
    bool (*GetRootData)(const HostHairSet* set, Int32 hair, HostHairRootData* out);
    // At t from 0 (root) to 1 (tip) along hair i.
    Float (*GetThickness)(const HostHairRenderData* data, const HostHairSet* set, Int32 hair, Float t);
    Vector (*GetColor)(const HostHairRenderData* data, const HostHairSet* set, Int32 hair, Float t);
    Float (*GetTransparency)(const HostHairRenderData* data, const HostHairSet* set, Int32 hair, Float t);
    // The translucency colour given the hair's colour at t.
    Vector (*GetTranslucency)(const HostHairRenderData* data, const HostHairSet* set, Int32 hair, Float t,
                              const Vector& color);
    // False when the object gives none.
    bool (*GetSpecular)(const HostHairRenderData* data, const HostHairSet* set, Int32 hair, Float t, Vector* out);
    bool (*GetUV)(const HostHairRenderData* data, const HostHairSet* set, Int32 hair, Float t, Vector* out);
    // kHairMaterialResults values in call order.
    void (*GetMaterial)(const HostHairRenderData* data, const HostHairSet* set, Int32 hair, Float* results);
};
