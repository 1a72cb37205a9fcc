// The structure of an OpenVDB file walked before OpenVDB reads it: OpenVDB 10 trusts the sizes a
// file holds (a chunk longer than its buffer is read into it, a string or metadata of any length
// is allocated), so a damaged file could overflow the heap or take all memory inside the library.
// The walk follows the reader's own order (header, metadata, grid descriptors, each grid's
// transform, tree topology and value buffers) and checks every size and count against the bytes
// the file has and every stored chunk against the length its values need.
#pragma once
#include <string>
#include <vector>

namespace lwcore {

struct VdbGridCheck {
    std::string uniqueName; // as the descriptor holds it, the name OpenVDB reads it by
    std::string treeType;   // without the half-float suffix
    bool checked = false;   // a float, double or vector grid whose whole structure was walked
};

// False with the reason in error when the file is damaged or uses a form the walk does not know;
// grids lists every grid of the file, checked ones marked.
bool CheckVdbFile(const std::string& path, std::vector<VdbGridCheck>& grids, std::string& error);

// Once, before OpenVDB reads a checked file: its delayed-loading metadata (which the core never
// uses) is then kept as raw bytes of the size the walk checked instead of being decoded.
void PrepareOpenVdbForCheckedFiles();

} // namespace lwcore
