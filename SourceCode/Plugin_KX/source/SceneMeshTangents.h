// Tangent channels of polygon meshes: generation over the object's tangent requests and the
// packed tangents written per corner in single, multi-step and velocity sampling.
#pragma once
#include "SceneAttributes.h"
#include "TangentGenerator.h"

#include <lw/lwmesh.h>
#include <lw/lwtypes.h>

#include <cstddef>
#include <cstdint>
#include <vector>

class HostPolygonObject;
class MeshNormalSource;
class TrackedObject;

// One UV set per request in list order (the request's UVW tag, null when missing; identity
// transform), then TangentGenerator::Generate; its answer.
bool GenerateMeshTangents(TangentGenerator& generator, TrackedObject& tracked, const HostPolygonObject* object,
                          AttributeRequestList& requests, MeshNormalSource& normals);

// The tangent with handedness -1 where (normal × tangent) · bitangent < 0, else +1.
LWTangent MakeTangent(const LWVector3& normal, const LWVector3& tangent, const LWVector3& bitangent);

// Single sampling: the generated frame of (channel, face, corner) with the corner normal, or
// tangent (1, 0, 0) and bitangent (0, 1, 0) when there is none.
LWTangent MakeCornerTangent(const TangentGenerator& generator, int32_t channel, int32_t face, int32_t corner,
                            const LWVector3& normal);

// Multi-step sampling at sampling time: the packed tangent of every corner of one step (corner c
// of polygon k at 4k + c) from the generator and the step's corner normals; corners of dropped
// polygons get 0. out is sized to 4 × polygon count.
void WriteStepTangents(std::vector<uint32_t>& out, const TangentGenerator& generator, int32_t channel,
                       int32_t polygonCount, const std::vector<LWVector3>& stepNormals);
// Multi-step sampling at extraction: component s of corner index 4k + c is steps[s][4k + c].
// False, nothing written, unless there are count arrays each holding the corner.
bool CopyStepTangents(LWTangent* out, uint32_t count, const std::vector<std::vector<uint32_t>>& steps,
                      size_t corner);

// Velocity sampling: the generated frame (with start normal nS) turned half way towards the first
// step's corner normal q0 from the last one's q2 for the start, and back for the end; each
// signed with its own normal (nS, nE). False, nothing written, when a normal or a value of
// either frame is not finite.
bool MakeVelocityTangents(LWTangent& start, LWTangent& end, const TangentGenerator& generator, int32_t channel,
                          int32_t face, int32_t corner, const LWVector3& q0, const LWVector3& q2,
                          const LWVector3& nS, const LWVector3& nE);
