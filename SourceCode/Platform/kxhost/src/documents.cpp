// The runtime's documents: the active document, element allocation, types of plug-in
// registrations and the render-path token library.
#include "kxhost/document.h"
#include "kxhost/kxd.h"
#include "kxhost/runtime.h"
#include "kxhost/ui.h"

#include <kx/documents.h>
#include <kx/renderpath.h>

#include <cstdio>

namespace kxhost {

namespace {

HostString TextOf(const char* s)
{
    return HostString(s);
}

// Takes the document's file name and cuts the last extension, so "shot.v2.abc" gives "shot.v2". A
// name whose only dot comes first, such as ".abc", is kept whole, since cutting there would leave
// nothing. A document without a file name gives its own name instead, and a null document gives an
// empty string.
HostString ProjectName(const HostDocument* doc)
{
    if (!doc)
        return HostString();
    HostString name = doc->GetFileName().GetString();
    if (name.IsEmpty())
        return doc->GetName();
    const auto& c = name.Chars();
    size_t dot = c.find_last_of(U'.');
    return dot == std::u32string::npos || dot == 0 ? name : HostString(c.substr(0, dot));
}

// Walks the path once from left to right and appends either plain characters or token values to
// the result. Inserted values are not scanned again, so a pass called "$take" appears as that
// text. Without data the path comes back unchanged.
HostString ExpandHostTokens(const HostString& path, const RenderPathData* data)
{
    if (!data)
        return path;
    struct Token {
        const char32_t* text;
        // Selects the case in the switch below, so the table and the switch have to be changed
        // together.
        int which;
    };
    // Longer tokens first where one is a prefix of another.
    static const Token tokens[] = {{U"$userpass", 0}, {U"$frame", 1}, {U"$pass", 2},
                                   {U"$take", 3},     {U"$prj", 4},   {U"$rs", 5}};
    const std::u32string& in = path.Chars();
    std::u32string out;
    for (size_t i = 0; i < in.size();) {
        if (in[i] != U'$') {
            out += in[i++];
            continue;
        }
        bool matched = false;
        for (const Token& t : tokens) {
            std::u32string_view tv(t.text);
            // compare cuts its range at the end of the path, so a token broken off there, such as
            // "$fra", simply fails to match.
            if (in.compare(i, tv.size(), tv) != 0)
                continue;
            HostString value;
            switch (t.which) {
            case 0: value = data->userPassName; break;
            case 1: {
                char buf[32];
                // The width is a minimum: frame 7 gives "0007", or "000007" with forceMaxDigits,
                // and frame 12345 gives all five digits either way.
                std::snprintf(buf, sizeof(buf), data->forceMaxDigits ? "%06d" : "%04d", data->frame);
                value = TextOf(buf);
                break;
            }
            case 2: value = data->passName; break;
            case 3: value = data->take ? data->take->GetName() : HostString(); break;
            case 4: value = ProjectName(data->document); break;
            case 5: value = data->renderSettings ? data->renderSettings->GetName() : HostString(); break;
            }
            out += value.Chars();
            // Advances by the length of the token in the input, not by the length of the value
            // that replaced it.
            i += tv.size();
            matched = true;
            break;
        }
        // A "$" that starts no known token is copied as it is, and the scan goes on with the
        // character behind it.
        if (!matched)
            out += in[i++];
    }
    return HostString(std::move(out));
}

HostRenderPathLibrary g_renderPathLibrary{1, Int32(sizeof(HostRenderPathLibrary)), &ExpandHostTokens};

// The cast yields null both for a null document and for one that is not a Document, so neither has
// a render view.
HostView* RenderViewOf(const HostDocument* document)
{
    const auto* doc = dynamic_cast<const Document*>(document);
    return doc ? doc->GetRenderView() : nullptr;
}

HostDocument* ResolveDocument(const HostLink& link)
{
    return link.IsEmpty() ? nullptr : FindLiveDocument(link.GetTarget());
}

// Loads the whole file and then removes what the flags do not ask for. On success the caller owns
// the returned document and hands it back through FreeSceneDocument; on failure the result is null
// and error holds the reason.
HostDocument* LoadSceneDocument(const HostPath& path, Int32 flags, HostString& error)
{
    // Recorded before the thread check, so refused and failed loads are noted as well.
    Runtime().RecordDocumentLoad(flags);
    if (!IsHostThread()) {
        error = HostString("scene files load on a host thread only");
        return nullptr;
    }
    std::string message;
    std::unique_ptr<Document> doc = LoadDocumentFile(path.GetString().ToUtf8(), message);
    if (!doc) {
        error = HostString(message.c_str());
        return nullptr;
    }
    // Each round reads the first element afresh; the loop ends only because Destroy takes the
    // element out of the list.
    if (!(flags & SCENELOAD_OBJECTS))
        while (Element* e = doc->Objects().first)
            e->Destroy();
    if (!(flags & SCENELOAD_MATERIALS))
        while (Element* e = doc->Materials().first)
            e->Destroy();
    return doc.release();
}

// A null pointer, or a document that is not a Document, becomes null in the cast, and deleting
// null does nothing.
void FreeSceneDocument(HostDocument* document)
{
    delete dynamic_cast<Document*>(document);
}

HostDocumentLibrary g_documentLibrary{1, Int32(sizeof(HostDocumentLibrary)), &RenderViewOf, &ResolveDocument,
                                      &LoadSceneDocument, &FreeSceneDocument};

} // namespace

HostString ExpandRenderPathTokens(const HostString& path, const RenderPathData* data)
{
    return ExpandHostTokens(path, data);
}

// Only the addresses of the tables are stored, which works because both tables live as long as the
// program.
void HostRuntime::InstallDocumentLibraries()
{
    m_libraries[LIBRARY_RENDERPATH] = {1, &g_renderPathLibrary, Int32(sizeof(HostRenderPathLibrary))};
    m_libraries[LIBRARY_DOCUMENTS] = {1, &g_documentLibrary, Int32(sizeof(HostDocumentLibrary))};
}

// Maps the kind of a plug-in to the base type its elements derive from. Kinds not listed here
// register no element type.
void HostRuntime::RegisterPluginElementType(PluginKind kind, Int32 id)
{
    switch (kind) {
    case PluginKind::Object: RegisterElementType(id, Obase); break;
    case PluginKind::Tag: RegisterElementType(id, Tbase); break;
    case PluginKind::Material: RegisterElementType(id, Mbase); break;
    case PluginKind::Shader: RegisterElementType(id, Xbase); break;
    case PluginKind::VideoPost: RegisterElementType(id, VPbase); break;
    case PluginKind::GraphNode: RegisterElementType(id, GVbase); break;
    default: break;
    }
}

// Calls the scene hooks one after another in the order of registration and returns when the last
// has answered. A null document sends nothing, which covers the first activation, when there is no
// old document to close.
void HostRuntime::SendDocumentEvent(Int32 subId, Document* document)
{
    if (!document)
        return;
    DocumentInfoData info;
    info.subId = subId;
    info.doc = document;
    for (const auto& reg : Registered()) {
        if (reg.kind != PluginKind::SceneHook)
            continue;
        auto* hook = static_cast<SceneHookData*>(PluginInstance(reg.id));
        if (!hook)
            continue;
        HostElement* element = document->FindSceneHook(reg.id);
        // Passed when the document holds no element for this hook. It is declared inside the loop,
        // so each such hook gets an empty container of its own.
        BaseContainer none;
        BaseContainer* data = element ? element->GetDataInstance() : nullptr;
        hook->Message(data ? *data : none, MSG_DOCUMENT_INFO, &info);
    }
}

void HostRuntime::ReplaceActiveDocument(std::unique_ptr<Document> document)
{
    // The old document closes before it is freed, so that nobody keeps showing it; then the new
    // one becomes the active document and the open dialogs hear of the change.
    SendDocumentEvent(DOCINFO_CLOSED, m_document.get());
    // The explicit reset makes the active document null while the old one is being destroyed; a
    // plain move assignment would already show the new one at that time.
    m_document.reset();
    m_document = std::move(document);
    SendDocumentEvent(DOCINFO_SET, m_document.get());
    if (m_uiServices.load())
        m_ui->QueueDocumentChange();
}

void HostRuntime::SetActiveDocument(std::unique_ptr<Document> document)
{
    // Null asks for a fresh empty document, so the host still has an active one afterwards.
    ReplaceActiveDocument(document ? std::move(document) : std::make_unique<Document>());
}

// Adds a document in the background: no hook is told and the active document stays. The reference
// remains valid when the vector grows, because the vector holds pointers and not the documents
// themselves.
Document& HostRuntime::OpenDocument(std::unique_ptr<Document> document)
{
    m_openDocuments.push_back(document ? std::move(document) : std::make_unique<Document>());
    return *m_openDocuments.back();
}

// Finds the document by address, not by name or content. Activating the one already active
// succeeds without sending an event, and an unknown document changes nothing.
bool HostRuntime::ActivateDocument(const Document& document)
{
    if (m_document.get() == &document)
        return true;
    for (auto& open : m_openDocuments)
        if (open.get() == &document) {
            // The one shown before stays open; whoever shows the active document hears of the
            // switch as of any other change of the active document.
            std::swap(open, m_document);
            // Sent after the swap, so hooks that ask for the active document get the new one. The
            // swap also changes the indices: with A active and B, C open, activating C leaves B, A
            // in the list.
            SendDocumentEvent(DOCINFO_SET, m_document.get());
            if (m_uiServices.load())
                m_ui->QueueDocumentChange();
            return true;
        }
    return false;
}

// Index 0 is the active document and the others follow from 1, so index 2 reads
// m_openDocuments[1]. Negative or too large indices give null.
HostDocument* HostRuntime::GetOpenDocument(Int32 index)
{
    if (index == 0)
        return m_document.get();
    return index > 0 && size_t(index) <= m_openDocuments.size() ? m_openDocuments[size_t(index - 1)].get() : nullptr;
}

bool HostRuntime::RegisterManager(Int32 id, const HostString& name)
{
    // The lock covers both the search and the insertion, so two threads cannot add the same id.
    // The first registration keeps its name.
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const auto& m : m_managers)
        if (m.first == id)
            return false;
    m_managers.emplace_back(id, name.ToUtf8());
    return true;
}

std::vector<std::pair<Int32, std::string>> HostRuntime::Managers() const
{
    // Returns a copy made under the lock, so the caller can walk it while others register.
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_managers;
}

bool HostRuntime::LoadActiveDocument(const std::string& path, std::string& error)
{
    // The file is loaded before anything is replaced, so a failed load leaves the active document
    // in place.
    std::unique_ptr<Document> doc = LoadDocumentFile(path, error);
    if (!doc)
        return false;
    ReplaceActiveDocument(std::move(doc));
    return true;
}

HostElement* HostRuntime::AllocElement(Int32 type)
{
    // The caller takes over ownership of the raw pointer.
    return MakeElement(type).release();
}

HostAliasTranslator* HostRuntime::AllocAliasTranslator()
{
    return new AliasTranslator();
}

} // namespace kxhost
