// The table of interactive render sessions and the IPR listeners of other plug-ins.
#pragma once
#include <kx/host.h>

constexpr int kIprSessionSlots = 5;
constexpr int kIprListenerSlots = 4;

// Options of an interactive client, copied whole into the frame it renders.
struct IprOptions {
    Int32 selectionMode = 0; // 0 the whole document, else only the objects of the host's query
    uint8_t bucketMode = 0;
    uint8_t freezeTessellation = 0;
    uint8_t vizMode1 = 0;
    uint8_t vizMode2 = 0;
    Int32 clientPriority = 0;
    UInt32 undersampling = 0;
    uint8_t freezeGeometry = 0;
    uint8_t textureReloadOff = 0;
    friend bool operator==(const IprOptions&, const IprOptions&) = default;
};

using IprListenerCallback = void (*)(Int32 event, const BaseContainer* data, void* userData);

// Stops every registered IPR session.
void StopAllIprSessions();
bool StartFirstIprSession();
bool StartIprSession(int index);
bool StopIprSession(int index);
bool SendIprSessionMessageA(int index, Int32 type, void* data);
bool SendIprSessionMessageB(int index, Int32 type, void* data);

bool RegisterIprListener(IprListenerCallback callback, void* userData);
void UnregisterIprListener(IprListenerCallback callback);
int IprListenerCount();

// Document events passed on to the sessions; each takes the session-table lock.
void BroadcastDocumentSet(HostDocument* doc);
void BroadcastDocumentClosed(HostDocument* doc);
// Start of a document execution: marks and locks the sessions of the document until
// ClearIprDocumentDirty at its end.
void BroadcastIprDocumentChange(HostDocument* doc, Int64 changeCount);
void ClearIprDocumentDirty(HostDocument* doc);
void UpdateIprSessionsForDocument(HostDocument* doc, HostThreadHandle* thread);
