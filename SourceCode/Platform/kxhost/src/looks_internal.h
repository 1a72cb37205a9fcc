// The host's colour-grading looks, shared by its looks library (kx/dialog.h) and its looks
// interfaces (kx/tintalooks.h).
#pragma once
#include <kx/elements.h>

#include <string>
#include <vector>

namespace kxhost {

// The grading session of a colour-grading video post: its look list alone for the host's own
// looks, or a small JSON object that also names the OCIO configuration and the pixels' colour
// space. Empty when it names no look.
std::vector<UInt8> LooksSession(const HostElement& videoPost);
double LooksStrength(const HostElement& videoPost);

// Grades the first count RGBA pixels in place through the session's looks, mixed with the
// ungraded colour by strength (0 to 1 and beyond; negative is refused). False with the reason
// when nothing was graded.
bool GradeLooks(const UInt8* session, size_t size, float* pixels, Int64 count, double strength,
                std::string& error);

// The looks interfaces by id, null for another id.
void* LooksInterface(const std::string& id);

} // namespace kxhost
