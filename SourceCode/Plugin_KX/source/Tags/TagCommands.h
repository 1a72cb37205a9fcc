// The commands that make host cameras carrying a camera tag and particle emitters carrying an
// object tag.
#pragma once
#include <kx/host.h>

constexpr Int32 ID_CAMERA_POPUP_COMMAND = 1038662;
constexpr Int32 ID_FIRST_CAMERA_COMMAND = 1038677; // projections 0, 3, 4, 5, 6 up to 1038681
constexpr Int32 ID_PARTICLE_SPHERE_COMMAND = 1040233;
// The host's particle emitter, made by its own command of the same id.
constexpr Int32 ID_HOST_EMITTER = 1018545;

// Runs the host's camera command in one undo group and gives every selected host camera a
// projection name and a camera tag of the projection (1000). False, with nothing made, for a
// projection outside 0..6 or no document.
bool CreateTaggedCamera(HostDocument* doc, Int32 projection);
// The same with the host's emitter and an object tag set to sphere particles (3000 = 5).
bool CreateParticleSphere(HostDocument* doc);

bool RegisterCameraPopupCommand();
bool RegisterCameraCommands();
bool RegisterParticleSphereCommand();
