// Small services between the plug-in and its host.
#pragma once
#include <kx/host.h>

#include <functional>
#include <string>

class HostBitmap;

void SetCapabilityFlags(UInt32 bits);
UInt32 GetCapabilityFlags();
bool HasCapabilities(UInt32 mask);

void GetSystemInfoContainer(BaseContainer& out);
// 0x20000000 when the document's active render settings select another render engine.
Int32 EngineCommandState(HostDocument* doc);
void SendCoreMessage();
HostPath GetResourceFolder();

// Whether the key or qualifier channel of the host's keyboard is held.
bool IsKeyDown(Int32 channel);
// The host's number of worker threads.
Int32 GetThreadCount();
// Runs the work on a host thread and waits for it; false when the thread did not start (the work
// did not run).
bool RunInHostThread(const std::function<void()>& work);
// The host's load of the file into the bitmap on a host thread (an IMAGERESULT); -7 when the
// thread did not start.
Int32 LoadBitmapInThread(HostBitmap* bitmap, const HostPath& path);
// A new material of the type inserted after pred (null: first) with an undo step, named (made
// unique among the document's materials when asked), on the active material's layer, selected
// when asked; undoGroup wraps it in a group of its own. Null when the host makes no such material.
HostMaterial* CreateMaterialInDocument(HostDocument* doc, Int32 type, const HostString& name, bool select,
                                       HostMaterial* pred, bool undoGroup, bool uniqueName);
// Its two halves, for a caller that may still take the material back before anything names it
// in the undo history: the material made, named and inserted with no undo step; then its undo
// step, its layer and its selection.
HostMaterial* InsertNewMaterial(HostDocument* doc, Int32 type, const HostString& name, HostMaterial* pred,
                                bool uniqueName);
void RecordNewMaterial(HostDocument* doc, HostMaterial* material, bool select, bool undoGroup);
// The element's host unique id as lower-case hex pairs.
std::string UniqueIdHexOfNode(const HostElement* element);

void* LoadLibraryUtf8(const std::string& path);
bool FreeLibraryHandle(void* module);
