// Drag and drop between the host's managers and dialogs: the drag types a MSG_DRAGRECEIVE carries
// at entry 1 and the objects at entry 2 that go with them (host elements, DRAGTYPE_ELEMENTS with
// a HostElementList, are in kx/dialog.h).
#pragma once
#include "kx/dialog.h"

#include <string>
#include <vector>

enum : Int32 {
    DRAGTYPE_PARAMETER = 113,      // const HostParameterDrag*: a parameter out of the attribute manager
    DRAGTYPE_FILENAME = 202,       // const HostPath*: a file of the system's file browser
    DRAGTYPE_FILENAME_TEXT = 205,  // const HostPath*: a path dragged as text
    DRAGTYPE_ASSET = 200001016,    // const HostDragAsset*: an asset of the asset browser
};

// Drag cursors of HostDialog::SetDragDestination.
enum : Int32 {
    DRAGCURSOR_REFUSED = 8,
    DRAGCURSOR_ACCEPTED = 19,
};

// A parameter dragged by its name: the elements it was shown for and its first-level id.
struct HostParameterDrag {
    std::vector<HostElement*> elements;
    Int32 parameterId = 0;
};

// An asset of the host's asset browser: its subtype id and where its file is.
struct HostDragAsset {
    std::string subtype;
    HostString url;
};
constexpr const char* ASSET_SUBTYPE_MEDIAIMAGE = "zentor.asset.subtype.mediaimage";
