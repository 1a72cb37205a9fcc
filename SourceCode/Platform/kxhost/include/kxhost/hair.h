// Hair objects (Ohair) of the host: their hairs are made from a definition (roots, length,
// direction, segments and the values along a hair from root to tip) whenever the hair library
// generates them, in world space at the object's current placement.
#pragma once
#include "kxhost/document.h"

#include <kx/hair.h>

#include <string>
#include <vector>

namespace kxhost {

struct HairDefinition {
    std::vector<Vector> roots; // object space
    Vector direction{0, 1, 0}; // normalised when the hairs are made
    double length = 100.0;
    Int32 segments = 4;
    double thickness[2] = {1.0, 1.0}; // root, tip
    Vector color[2] = {Vector(1, 1, 1), Vector(1, 1, 1)};
    double transparency[2] = {0.0, 0.0};
    bool hasTranslucency = false; // else the hair's colour
    Vector translucency[2];
    bool hasSpecular = false; // else the specular query fails
    Vector specular[2];
    std::vector<Vector> uv; // one per root (u, v, 0); empty: the UV query fails
    std::vector<Int32> withoutRootData;
    double material[kHairMaterialResults] = {1, 1, 0, 1, 0.5, 0.25, 0, 0.5, 0.5, 0.5,
                                             0, 0.3, 1, 0, 0, 0, 0, 0, 0, 0};
};

// What the library does to a hair object under test.
enum class HairTestMode {
    Normal,
    LockedElsewhere, // starts locked by another user; an unlock frees it
    RefuseLock,
    RefuseGenerate,
};

class HairObject final : public Object {
public:
    explicit HairObject(Int32 type = Ohair);
    ~HairObject() override;

    void SetDefinition(HairDefinition definition, std::string source);
    const HairDefinition& Definition() const { return m_definition; }
    // The definition as the document file gave it (written back as it was).
    const std::string& Source() const { return m_source; }
    void SetTestMode(HairTestMode mode);
    HairTestMode TestMode() const { return m_mode; }
    bool locked = false;
    void CopyStoredFieldsTo(Element& into) const override;

private:
    HairDefinition m_definition;
    std::string m_source;
    HairTestMode m_mode = HairTestMode::Normal;
};

// The hair library as the host installs it.
const HostHairLibrary* HairLibrary();
// Hair sets and render data alive (tests check that every one is freed).
Int64 LiveHairAllocations();

} // namespace kxhost
