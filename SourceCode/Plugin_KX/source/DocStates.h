// Per-document state caches and preview scenes.
#pragma once
#include "base/CoreLock.h"

#include <kx/host.h>
#include <lw/lwtypes.h>

#include <map>
#include <memory>
#include <string>

struct HostThreadHandle;
struct LWVolumeGridPreviewData;

// What a viewport draws of a volume file, filled by DocState::AcquireVolumePreview; owned by the
// caller.
struct VolumePreviewInfo {
    double boundsMin[3] = {0, 0, 0};
    double boundsMax[3] = {0, 0, 0};
    LWArray<LWVector3> points;
    LWArray<LWString> gridNames;

    // No points, no grids, zero bounds.
    void Clear();
};

// The previews kept for one document. Every member is called with g_docStateLock held.
class DocState {
public:
    explicit DocState(HostDocument* doc);
    ~DocState();
    DocState(const DocState&) = delete;
    DocState& operator=(const DocState&) = delete;

    // True with info filled when the file (suffix "vdb" only) has a preview; every true answer
    // takes one reference of the path's entry. The first request loads the file under a
    // "DataPreview" render-context lock held for thread (exclusively without one); a request with
    // other settings loads it again.
    bool AcquireVolumePreview(VolumePreviewInfo& info, const std::string& path, Int32 loadCount, float loadValue,
                              HostThreadHandle* thread);
    // Drops one reference of the path's entry and frees it with the last; nothing for an empty
    // path or one without an entry.
    void ReleaseVolumePreview(const std::string& path);

    // The volume files with a preview entry, and the references of one path (0 without entry).
    size_t VolumePreviewCount() const { return m_volumePreviews.size(); }
    Int32 VolumePreviewReferences(const std::string& path) const;

    HostDocument* Document() const { return m_document; }

private:
    struct VolumePreview {
        std::unique_ptr<LWVolumeGridPreviewData> data;
        Int32 refCount = 0;
        UInt32 loadCount = 0;
        float loadValue = 0.0f;
    };
    static bool Load(VolumePreview& preview, const std::string& path, UInt32 loadCount, float loadValue,
                     HostThreadHandle* thread);

    HostDocument* m_document;
    std::map<std::string, VolumePreview> m_volumePreviews;
};

// Guards the map of states and every state's contents. Take it after GetDocState and before
// the render-context lock.
extern CoreLock g_docStateLock;
CoreLock& GetDocStateLock();

// The document's state, made when create is set; null without one (and for a null document, an
// internal error). Takes g_docStateLock itself: call it without.
DocState* GetDocState(HostDocument* doc, bool create);

// Waits until no client holds the render context, then frees every per-document state.
void ReleaseAllDocStates();
// The document is being closed: its state is no longer needed.
void DocStateDocumentClosed(HostDocument* doc);
