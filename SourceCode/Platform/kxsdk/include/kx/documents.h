// The host's document services beyond the function table (a host library): the render view of a
// document, live documents by link and scene loads into documents of their own.
#pragma once
#include "kx/host.h"
#include "kx/render.h"

constexpr Int32 LIBRARY_DOCUMENTS = 431000110;

// LoadDocument flags: what of the file the new document keeps.
enum : Int32 {
    SCENELOAD_OBJECTS = 0x1,   // objects with their tags, and the views
    SCENELOAD_MATERIALS = 0x2, // materials
    SCENELOAD_QUIET = 0x40,    // no dialogs: problems only in the error text
};

struct HostDocumentLibrary {
    Int32 version;
    Int32 size;
    // The view the document renders through ("< Render >" in the host's menus), or null.
    HostView* (*renderView)(const HostDocument* document);
    // The live document the link names (any document, not only the active one); null once it is gone.
    HostDocument* (*resolveDocumentLink)(const HostLink& link);
    // A scene file read into a new document owned by the caller; only on a host thread. Null with
    // the reason in error on failure.
    HostDocument* (*loadDocument)(const HostPath& path, Int32 flags, HostString& error);
    void (*freeDocument)(HostDocument* document);
};

namespace kx {

inline const HostDocumentLibrary* DocumentLibrary()
{
    HostServices* h = Host();
    return h ? static_cast<const HostDocumentLibrary*>(
                   h->LookupLibrary(LIBRARY_DOCUMENTS, Int32(sizeof(HostDocumentLibrary))))
             : nullptr;
}
inline HostView* GetRenderView(const HostDocument* document)
{
    const HostDocumentLibrary* lib = DocumentLibrary();
    return lib && document ? lib->renderView(document) : nullptr;
}
inline HostDocument* ResolveDocumentLink(const HostLink& link)
{
    const HostDocumentLibrary* lib = DocumentLibrary();
    return lib ? lib->resolveDocumentLink(link) : nullptr;
}
inline HostDocument* LoadDocument(const HostPath& path, Int32 flags, HostString& error)
{
    const HostDocumentLibrary* lib = DocumentLibrary();
    if (!lib) {
        error = HostString("no host");
        return nullptr;
    }
    return lib->loadDocument(path, flags, error);
}
inline void FreeDocument(HostDocument*& document)
{
    if (const HostDocumentLibrary* lib = DocumentLibrary(); lib && document)
        lib->freeDocument(document);
    document = nullptr;
}

} // namespace kx
