// The global-illumination example's check (test_render_gi_room.cpp), run by RenderExamples.
#pragma once

namespace e2e {

// Renders examples/scenes/gi_room.kxd with GI on and off and checks what bounced light brings.
void CheckGlobalIlluminationRoom();

} // namespace e2e
