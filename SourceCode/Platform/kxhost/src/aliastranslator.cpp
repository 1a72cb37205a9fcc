// Copies through an alias translator and copying into an existing element. A copy's links name
// what its original's links name; the translator records each copy against its original so that
// Translate can point links among the copied elements at the copies instead.
#include "customdata_json.h"
#include "kxhost/document.h"
#include "kxhost/plugindata.h"
#include "nodes/graph_model.h"

#include <map>
#include <string>
#include <unordered_set>

namespace kxhost {

namespace {

thread_local AliasTranslator* t_recorder = nullptr;

// CloneElement records into the translator while one is in scope.
class RecordingScope {
public:
    explicit RecordingScope(AliasTranslator* translator) : m_previous(t_recorder) { t_recorder = translator; }
    ~RecordingScope() { t_recorder = m_previous; }
    RecordingScope(const RecordingScope&) = delete;
    RecordingScope& operator=(const RecordingScope&) = delete;

private:
    AliasTranslator* m_previous;
};

std::string Key(const HostMarker& marker)
{
    return std::string(reinterpret_cast<const char*>(marker.GetBytes()), size_t(marker.GetSize()));
}

using Aliases = std::map<std::string, HostMarker>;

// Rewrites the links of the container and of the containers it holds. A nested container is
// shared between copies of a value, so an edited one is replaced, never changed in place.
bool TranslateLinks(BaseContainer& data, const Aliases& aliases)
{
    bool changed = false;
    for (size_t i = 0; i < data.EntryCount(); ++i) {
        HostVariant* value = data.EntryValue(i);
        if (!value)
            continue;
        if (value->GetType() == HostVariant::Type::Link) {
            const HostLink link = value->GetLink();
            auto it = link.IsEmpty() ? aliases.end() : aliases.find(Key(link.GetTarget()));
            if (it != aliases.end()) {
                *value = HostVariant(HostLink(it->second));
                changed = true;
            }
        } else if (const BaseContainer* inner = value->GetContainer()) {
            BaseContainer edited(*inner);
            if (TranslateLinks(edited, aliases)) {
                *value = HostVariant(edited);
                changed = true;
            }
        }
    }
    return changed;
}

// Node-space ports keep element links as the marker's text: those naming a recorded original
// name its copy.
bool TranslateNodeSpaceLinks(Material& material, const Aliases& aliases)
{
    if (!material.NodeSpaceState())
        return false;
    bool changed = false;
    for (nodes::MaterialNodeSpace& s : material.NodeSpaceState()->spaces) {
        if (!s.graph)
            continue;
        changed |= s.graph->RewriteValues([&](zentor::Data& value) {
            const zentor::ObjectLink* link = value.GetPtr<zentor::ObjectLink>();
            HostMarker marker;
            if (!link || !MarkerFromHex(link->elementId, marker) || marker.IsEmpty())
                return false;
            auto it = aliases.find(Key(marker));
            if (it == aliases.end())
                return false;
            value = zentor::Data(zentor::ObjectLink{MarkerToHex(it->second)});
            return true;
        });
    }
    return changed;
}

// Whether e is top or lies in what top owns.
bool IsOwnedBy(const Element* e, const Element* top)
{
    for (; e; e = e->List() ? e->List()->owner : nullptr)
        if (e == top)
            return true;
    return false;
}

} // namespace

AliasTranslator* CloneRecorder()
{
    return t_recorder;
}

bool AliasTranslator::Init(HostDocument* document)
{
    m_document = document;
    return document != nullptr;
}

void AliasTranslator::Record(const Element& original, Element& copy)
{
    Record_ r;
    r.names = original.CopiedFrom();
    r.names.push_back(original.GetMarker());
    r.copy = &copy;
    m_records.push_back(std::move(r));
}

void AliasTranslator::Retarget(const Element* from, Element* to)
{
    for (Record_& r : m_records)
        if (r.copy == from)
            r.copy = to;
}

bool AliasTranslator::Translate()
{
    if (!m_document)
        return false;
    // A later copy of the same original wins, as the last one made is the one kept.
    Aliases aliases;
    for (const Record_& r : m_records)
        for (const HostMarker& name : r.names)
            aliases[Key(name)] = r.copy->GetMarker();
    // A copy is recorded after what it owns, so walking from the last record reaches each copy
    // once from its top; the nodes of a material's graph, which its plug-in copies, come along.
    std::unordered_set<Element*> done;
    for (auto r = m_records.rbegin(); r != m_records.rend(); ++r) {
        if (done.count(r->copy))
            continue;
        r->copy->ForEach([&](Element& e) {
            if (!done.insert(&e).second)
                return;
            bool changed = TranslateLinks(*e.GetDataInstance(), aliases);
            if (auto* material = dynamic_cast<Material*>(&e))
                changed |= TranslateNodeSpaceLinks(*material, aliases);
            if (changed)
                e.SetDirty(DIRTYFLAGS_DATA);
        });
    }
    m_records.clear();
    return true;
}

HostElement* Element::GetClone(Int32 flags, HostAliasTranslator* translator) const
{
    (void)flags; // a clone is in no document: nothing to keep private
    auto* t = dynamic_cast<AliasTranslator*>(translator);
    if (translator && !t)
        return nullptr;
    const size_t recorded = t ? t->RecordCount() : 0;
    RecordingScope scope(t);
    std::unique_ptr<Element> copy = CloneElement();
    if (!copy && t)
        t->Truncate(recorded);
    return copy.release();
}

bool Element::CopyTo(HostElement* target, Int32 flags, HostAliasTranslator* translator) const
{
    auto* into = dynamic_cast<Element*>(target);
    auto* t = dynamic_cast<AliasTranslator*>(translator);
    // Replacing what the target owns would free the element itself when it lies inside it.
    if (!into || into == this || into->m_type != m_type || (translator && !t) || IsOwnedBy(this, into))
        return false;
    // The whole copy is made first: when it fails the target is untouched.
    std::unique_ptr<Element> copy;
    const size_t recorded = t ? t->RecordCount() : 0;
    {
        RecordingScope scope(t);
        copy = CloneElement();
    }
    if (!copy) {
        if (t)
            t->Truncate(recorded);
        return false;
    }
    ElementData* from = PluginInstance();
    Document* doc = into->OwningDocument();
    const bool edit = !(flags & COPYFLAG_PRIVATE);
    if (edit && doc && doc->IsUndoOpen())
        doc->AddUndo(UNDOTYPE_CHANGE, into);

    // Out of its list while its content is exchanged, so that the document forgets what it owned
    // and indexes what it owns now; back at the same place with the same marker.
    ElementList* list = into->m_list;
    Element* pred = into->m_prev;
    if (list)
        into->Remove();
    into->m_name = copy->m_name;
    into->m_data = std::move(copy->m_data);
    into->m_userData = std::move(copy->m_userData);
    into->animatedValues = std::move(copy->animatedValues);
    into->m_copiedFrom = std::move(copy->m_copiedFrom);
    for (auto [own, theirs] : {std::pair{&into->m_shaders, &copy->m_shaders}, std::pair{&into->m_children, &copy->m_children}}) {
        own->Clear();
        while (Element* e = theirs->first) {
            e->Remove();
            own->Append(e);
        }
    }
    if (auto* object = dynamic_cast<Object*>(into)) {
        auto* theirs = dynamic_cast<Object*>(copy.get());
        object->Tags().Clear();
        while (Element* tag = theirs->Tags().first) {
            tag->Remove();
            object->Tags().Append(tag);
        }
    }
    if (auto* material = dynamic_cast<Material*>(into))
        material->NodeSpaceState().reset();
    // The copy's tags moved over, so only the kind's own values are copied here.
    bool ok = copy->CopyKindTo(*into);
    // The plug-in copies its data into the target's own, made fresh for it.
    into->ReleasePluginData();
    const bool made = into->MakePluginData();
    if (from) {
        ElementData* to = made ? into->PluginInstance() : nullptr;
        ok = ok && to && from->CopyTo(*to, this, into);
    } else if (const StoredPluginData* kept = StoredData()) {
        into->SetStoredData(*kept);
    }
    if (list)
        list->Insert(into, pred);
    if (t)
        t->Retarget(copy.get(), into);
    into->SetDirty(DIRTYFLAGS_DATA);
    if (edit)
        into->Message(MSG_UPDATE);
    return ok;
}

HostElement* Document::GetClone(Int32 flags, HostAliasTranslator* translator) const
{
    (void)flags, (void)translator;
    return GetClone();
}

bool Document::CopyTo(HostElement* target, Int32 flags, HostAliasTranslator* translator) const
{
    (void)target, (void)flags, (void)translator;
    return false;
}

} // namespace kxhost
