/*
 * Wraps host services for the rest of the plug-in: capability bits, system queries, key state,
 * library loading, work on host threads and new materials. Where a host, document or settings
 * object is checked for and absent, the answer is empty, null or zero. The thread helpers start a
 * local thread object, wait for its end and only then use what it left. Material creation runs in
 * two steps, insertion first, then undo, layer and selection, so a caller can still drop the
 * material in between.
 */
#include "base/HostEnvironment.h"

#include "base/Names.h"
#include "base/Utils.h"

#include <kx/bitmap.h>
#include <kx/dialog.h>
#include <kx/jobs.h>
#include <kx/thread.h>

#include <win/winport.h>

#include <atomic>

namespace {

// Written once at start activity, read from any thread afterwards.
std::atomic<UInt32> g_capabilityFlags{0};

constexpr Int32 kRenderEngineId = 5300;
constexpr Int32 kRendererVideoPostId = 1036219;

} // namespace

void SetCapabilityFlags(UInt32 bits)
{
    g_capabilityFlags.store(bits);
}

UInt32 GetCapabilityFlags()
{
    return g_capabilityFlags.load();
}

// True when every bit of the mask is set, not just one of them: with flags 0x5, mask 0x4 passes
// and mask 0x6 fails. A mask of 0 passes whatever the flags are.
bool HasCapabilities(UInt32 mask)
{
    return (g_capabilityFlags.load() & mask) == mask;
}

void GetSystemInfoContainer(BaseContainer& out)
{
    HostServices* host = kx::Host();
    // The reply lands in a local container first; out is then replaced in both branches and keeps
    // nothing of its former content.
    BaseContainer answer;
    if (host && host->SendCoreMessage(COREMSG_HOSTQUERY, BaseContainer(HOSTQUERY_SYSTEMINFO), 0, &answer))
        out = answer;
    else
        out = BaseContainer();
}

Int32 EngineCommandState(HostDocument* doc)
{
    if (!doc)
        return 0;
    HostRenderSettings* rs = doc->GetActiveRenderSettings();
    if (!rs || !rs->GetDataInstance())
        return 0;
    return rs->GetDataInstance()->GetInt32(kRenderEngineId) != kRendererVideoPostId ? 0x20000000 : 0;
}

void SendCoreMessage()
{
    if (HostServices* host = kx::Host())
        host->SendCoreMessage(COREMSG_HOSTQUERY, BaseContainer(1001077), 0, nullptr);
}

HostPath GetResourceFolder()
{
    HostServices* host = kx::Host();
    const HostPath* module = GetModulePath();
    if (!host || !module)
        return HostPath();
    return host->GetResourceDirectory(*module);
}

void* LoadLibraryUtf8(const std::string& path)
{
    win::WCHAR wide[win::MAX_PATH] = {};
    // The converted path and its terminator must fit the buffer.
    if (win::MultiByteToWideChar(path.c_str(), -1, wide, int(win::MAX_PATH)) <= 0)
        return nullptr;
    return win::LoadLibraryW(wide);
}

bool FreeLibraryHandle(void* module)
{
    return win::FreeLibrary(module);
}

namespace {

constexpr Int32 kKeyboardDevice = 1801812322; // 'keyb'
constexpr Int32 kInputValue = 1768978017;     // 'ipva'
constexpr Int32 kThreadNotStarted = -7;

// Runs one callable; it cannot be broken off, so it never asks for a break.
class UninterruptibleThread final : public HostThread {
public:
    explicit UninterruptibleThread(const std::function<void()>& work) : m_work(work) {}
    ~UninterruptibleThread() override { End(true); }
    bool Run() { return Start("LWKX Uninterruptible"); }

protected:
    void Main() override { m_work(); }

private:
    // A reference, not a copy: the callable must outlive the thread. RunInHostThread meets this by
    // waiting before it returns.
    const std::function<void()>& m_work;
};

class BitmapLoaderThread final : public HostThread {
public:
    BitmapLoaderThread(HostBitmap* bitmap, const HostPath& path) : m_bitmap(bitmap), m_path(path) {}
    // The wait belongs in this destructor: Main uses m_path and m_result, which are destroyed as
    // soon as this body has finished.
    ~BitmapLoaderThread() override { End(true); }
    bool Run() { return Start("LWKX Bitmap Loader"); }
    Int32 Result() const { return m_result; }

protected:
    // A null bitmap yields the same -7 as a thread that did not start, so callers cannot tell the
    // two apart.
    void Main() override { m_result = m_bitmap ? m_bitmap->InitWith(m_path, -1) : kThreadNotStarted; }

private:
    HostBitmap* m_bitmap;
    HostPath m_path;
    Int32 m_result = kThreadNotStarted;
};

} // namespace

bool IsKeyDown(Int32 channel)
{
    BaseContainer state;
    return kx::GetInputState(kKeyboardDevice, channel, state) && state.GetInt32(kInputValue, 0) != 0;
}

Int32 GetThreadCount()
{
    return kx::ProcessorThreadCount();
}

bool RunInHostThread(const std::function<void()>& work)
{
    UninterruptibleThread thread(work);
    if (!thread.Run())
        return false;
    thread.End(true);
    return true;
}

Int32 LoadBitmapInThread(HostBitmap* bitmap, const HostPath& path)
{
    BitmapLoaderThread thread(bitmap, path);
    if (!thread.Run())
        return kThreadNotStarted;
    thread.End(true);
    // Main writes the result on the other thread, so it is read only after End has waited.
    return thread.Result();
}

std::string UniqueIdHexOfNode(const HostElement* element)
{
    std::string text;
    if (element)
        AppendUniqueIdHex(text, element->GetMarker());
    return text;
}

HostMaterial* InsertNewMaterial(HostDocument* doc, Int32 type, const HostString& name, HostMaterial* pred,
                                bool uniqueName)
{
    if (!doc)
        return nullptr;
    HostMaterial* material = HostMaterial::Alloc(type);
    if (!material)
        return nullptr;
    if (!name.IsEmpty()) {
        material->SetName(name);
        // Done before insertion, while the list being compared against does not yet hold this
        // material itself.
        if (uniqueName)
            MakeNameUnique(material, doc->GetFirstMaterial(), true);
    }
    // A predecessor of another document is refused by the host: nothing is made then.
    if (!doc->InsertMaterial(material, pred)) {
        // The document did not take the material, so it still belongs to this function and has to
        // be destroyed here.
        material->Destroy();
        return nullptr;
    }
    return material;
}

void RecordNewMaterial(HostDocument* doc, HostMaterial* material, bool select, bool undoGroup)
{
    if (!doc || !material)
        return;
    // Read before the selection below changes it; afterwards the active material could be the new
    // one, which has no layer to pass on.
    HostMaterial* active = doc->GetActiveMaterial();
    HostLayer* layer = active && active != material ? active->GetLayer(doc) : nullptr;
    if (undoGroup)
        doc->StartUndo();
    doc->AddUndo(UNDOTYPE_NEW, material);
    if (layer) {
        doc->AddUndo(UNDOTYPE_CHANGE, material);
        material->SetLayer(layer);
    }
    if (select)
        doc->SetActiveMaterial(material);
    if (undoGroup)
        doc->EndUndo();
}

HostMaterial* CreateMaterialInDocument(HostDocument* doc, Int32 type, const HostString& name, bool select,
                                       HostMaterial* pred, bool undoGroup, bool uniqueName)
{
    HostMaterial* material = InsertNewMaterial(doc, type, name, pred, uniqueName);
    // A null material from a failed insertion passes through here without effect, and no undo
    // group is opened for it.
    RecordNewMaterial(doc, material, select, undoGroup);
    return material;
}
