// The geometry of hair: a host hair object's generated hairs, or the strands an outside hair
// plug-in's object publishes, written into one core hair object, one strand per hair.
#pragma once
#include "SceneMeshBase.h"

#include <kx/hair.h>

#include <cstdint>
#include <string>
#include <vector>

class LWMeshHair;
class OrnatrixHairInterface;

struct HairVertex {
    float x = 0, y = 0, z = 0, radius = 0;
};

// The host's hair library; null when the host has none.
const HostHairLibrary* GetHostHairLibrary();

class SceneHair : public SceneMeshBase {
public:
    enum Attribute : int {
        ATTR_POSITION_RADIUS,
        ATTR_COLOR_TRANS,
        ATTR_UV,
        ATTR_TRANSLUCENCY,
        ATTR_SPECULAR,
        ATTR_MATERIAL_DATA,
        ATTR_ORNATRIX_UV,
        kAttributeCount
    };

    SceneHair() = default;
    ~SceneHair() override;

    void Release() override;
    bool Initialize(const GeometryUserSet& users, const uint64_t* key, SceneUpdateContext& ctx) override;
    bool Update(const GeometryUserSet& users, SceneUpdateContext& ctx) override;
    bool SampleDeformation(const GeometryUserSet& users, const std::vector<MotionDeformEntry>& entries,
                           SceneUpdateContext& ctx) override;

    bool SetUpCoreObject(const GeometryUserSet& users, SceneUpdateContext& ctx);
    bool BuildHostHair(TrackedObject& representative, SceneUpdateContext& ctx);
    bool WriteHostHairs(HostHairSet* set, HostHairRenderData* data, bool deformation, SceneUpdateContext& ctx);
    bool SampleHostHair(TrackedObject& representative, std::vector<HairVertex>& sample, SceneUpdateContext& ctx);
    bool BuildOrnatrixHair(TrackedObject& representative, SceneUpdateContext& ctx);
    bool SampleOrnatrixHair(TrackedObject& representative, std::vector<HairVertex>& sample);

    LWMeshHair* coreHair = nullptr;
    VertexAttribute attributes[kAttributeCount];
    std::vector<std::vector<HairVertex>> samples; // per deformation step
    // Where the host hair object stood when it was last generated: its hairs are in world space,
    // so a move of it or of anything above it is a change of the geometry.
    Matrix builtPlacement;

private:
    // How the position attribute's samples are written.
    enum class SampleMode { Current, Merge, AllSamples };
    SampleMode ModeOf(bool deformation) const;
    // Writes vertex l's position and radius into the record: the current value (p) or the
    // stored samples' entries.
    void PutPosition(uint8_t* record, SampleMode mode, size_t l, const HairVertex& p) const;
    // Locks and generates; false (unlocked, nothing held) with the message on failure.
    bool LockAndGenerate(HostObject* hair, HostDocument* document, HostHairSet*& set, HostHairRenderData*& data);
    bool AllStepsSampled() const;
};

// Allocates a hair geometry through the host; the Scene's factory of hair geometry.
SceneGeometry* CreateSceneHair();
