// The Asset Manager window and its commands, and the walk over the files a node's parameters name.
#pragma once
#include <kx/host.h>

class LWFile;

bool RegisterAssetManager();

// What a walk over an element's file parameters calls, once per file a parameter names.
class FileParameterVisitor {
public:
    virtual ~FileParameterVisitor() = default;
    // An LWFile parameter (its path is file.path).
    virtual void VisitLWFile(HostElement* node, Int32 id, const LWFile& file) = 0;
    // The file parameter of a host bitmap shader.
    virtual void VisitBitmapFile(HostElement* node, Int32 id, const HostPath& path) = 0;
    // Any other parameter that holds a file path.
    virtual void VisitFilePath(HostElement* node, Int32 id, const HostPath& path) = 0;
};

// Calls the visitor for every file parameter of the node, in parameter id order. The visitor may
// write the parameter it is called for.
void VisitFileParameters(FileParameterVisitor& visitor, HostElement* node, HostDocument* document);
