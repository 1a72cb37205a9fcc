// The node editor's previews as the host drives them: for every node of every node material (its
// root standing for the material) and every gradient port bundle, a request configured by the
// material's node space, answered by the provider class it names.
#pragma once
#include <kx/types.h>

#include <string>
#include <vector>

namespace kxhost {

class Document;

struct NodePreviewOptions {
    Int64 width = 64;
    Int64 height = 64;
    bool hasSceneType = false;
    Int32 sceneType = 0;
    // How long TakeOutput is polled for a valid image, in seconds.
    double timeout = 60.0;
};

// One preview the editor asked for.
struct NodePreviewRecord {
    std::string material;
    std::string node;     // the subject's path, ids joined by "/"; empty for the material's root
    std::string kind;     // "material", "node" or "gradient"
    std::string file;     // relative to the output folder, "/" between parts
    Int64 width = 0;      // of the image the provider handed back
    Int64 height = 0;
    bool valid = false;
    Int64 first = -1;     // the output's two integers
    Int64 second = -1;
    std::string error;    // why there is no image, empty when there is one
};

// The previews of the document's node materials, each written as a float RGBA EXR below folder
// at "<material>/<node path>.exr" (the root as "root.exr"), with index.json listing them. Names
// become single file-name parts: separators, control characters, "." and ".." are replaced, so
// nothing is written outside the folder. False (with the reason) when the folder or the index
// cannot be written; a preview that fails is recorded with its error.
bool RunNodePreviews(Document& document, const std::string& folder, const NodePreviewOptions& options,
                     std::vector<NodePreviewRecord>& records, std::string& error);

// A name as one file-name part (exposed for tests).
std::string SafeFileNamePart(const std::string& name);

} // namespace kxhost
