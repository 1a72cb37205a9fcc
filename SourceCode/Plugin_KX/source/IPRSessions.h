// The table of interactive render sessions, the broadcasts through which the scene hook tells them
// about their documents, and the IPR listeners of other plug-ins.
#pragma once
#include <kx/host.h>

class HostView;
class IprSession;

// Table entries: 0 the IPR window, 1 the RenderView, 2 unused, 3 and 4 the viewport IPR objects.
constexpr int kIprSessionSlots = 5;
constexpr int kIprListenerSlots = 4;

// Options of an interactive client, copied whole into the frame it renders.
struct IprOptions {
    Int32 selectionMode = 0; // 0 the whole document, else only the objects of the host's query
    uint8_t bucketMode = 0;
    uint8_t freezeTessellation = 0;
    uint8_t vizMode1 = 0;
    uint8_t vizMode2 = 0;
    Int32 clientPriority = 0; // the Main AOV's copy mode, renderer value 26003
    UInt32 undersampling = 0;
    uint8_t freezeGeometry = 0;
    uint8_t textureReloadOff = 0;
    friend bool operator==(const IprOptions&, const IprOptions&) = default;
};

// Events of a listener; the payload belongs to the session and lives for the call only.
enum : Int32 {
    IPREVENT_BEGIN = 1,      // first frame of a run
    IPREVENT_FRAME = 2,      // a pass begins: its frame record
    IPREVENT_BUCKET = 3,     // a Beauty bucket starts
    IPREVENT_BLOCK = 4,      // a Beauty block was written into the session's output bitmap
    IPREVENT_BLOCKRECT = 5,  // the rectangle of that block
    IPREVENT_FRAMEEND = 6,   // the pass ended
    IPREVENT_STOP = 7,       // the session stopped
    IPREVENT_STATUS = 8,     // status text and value
};
using IprListenerCallback = void (*)(Int32 event, const BaseContainer* data, void* userData);

// --- published library entries (session indices; the library translates its session kinds) ---
void StopAllIprSessions();
bool StartFirstIprSession();
bool StartIprSession(int index);
bool StopIprSession(int index);
// data: the message's HostVariant.
bool SendIprSessionMessageA(int index, Int32 type, void* data);
bool SendIprSessionMessageB(int index, Int32 type, void* data);
bool RegisterIprListener(IprListenerCallback callback, void* userData);
void UnregisterIprListener(IprListenerCallback callback);
int IprListenerCount();

// --- broadcasts of the scene hook and the message handler; each holds the table lock ---
void BroadcastDocumentSet(HostDocument* doc);
void BroadcastDocumentClosed(HostDocument* doc);
// Start of a document execution: marks and locks the sessions of the document until
// ClearIprDocumentDirty at its end (on the same thread).
void BroadcastIprDocumentChange(HostDocument* doc, Int64 changeCount);
void ClearIprDocumentDirty(HostDocument* doc);
// The draw-driven update of the running sessions of the document; view is the drawn view (null
// for none).
void UpdateIprSessionsForDocument(HostDocument* doc, HostView* view);
// A refresh of everything: every session translates its document again.
void InvalidateAllIprSessions();

// --- for the sessions ---
// A session enters an entry that is free (false otherwise) and leaves the first that holds it.
bool EnterIprSessionTable(int index, IprSession* session);
void LeaveIprSessionTable(IprSession* session);
// The session of an entry, or null.
IprSession* FindIprSession(int index);
bool AnyIprListenerRegistered();
// Sends an event to the listeners it is for, by its rules: 1 to those that have not begun (which
// then have), 2 to all (in frame from then on), 3 to 5 to those begun and in frame, 6 and 8 to
// those begun (6 ends the frame after the call), 7 to those begun (no longer before the call).
// A second event goes to each listener right after the first (blocks: 4, then 5).
void SendIprListenerEvent(Int32 event, const BaseContainer* payload, Int32 secondEvent = 0,
                          const BaseContainer* secondPayload = nullptr);
