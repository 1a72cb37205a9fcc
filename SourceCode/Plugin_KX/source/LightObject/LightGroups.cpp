/*
 * Gathers, lists and renames the group names that lights carry and that the renderer's AOVs refer
 * to. Listing and renaming both flatten the object tree into a list of lights, then read each
 * light's name through the host's parameter access. A rename changes the lights first and then the
 * AOV list in the active render settings, with one lazily opened undo group around both, and asks
 * for a refresh after that group has closed.
 */
#include "LightObject/LightGroups.h"

#include "AOVList.h"
#include "RenderVideoPost.h"
#include "base/HostParams.h"
#include "base/Utils.h"

namespace {

// The light's group through the host's parameter read; false when it holds no string.
bool ReadLightGroup(const HostObject* light, HostString& group)
{
    HostVariant v;
    if (!light->GetParameter(DescriptionId(LIGHT_GROUP), v, 0) || v.GetType() != HostVariant::Type::String)
        return false;
    group = v.GetString();
    return true;
}

// Opens the document's undo group on the first change.
class LazyUndo {
public:
    explicit LazyUndo(HostDocument* document) : m_document(document) {}
    ~LazyUndo()
    {
        if (m_open)
            m_document->EndUndo();
    }
    LazyUndo(const LazyUndo&) = delete;
    LazyUndo& operator=(const LazyUndo&) = delete;

    void Record(HostElement* element)
    {
        // m_open keeps StartUndo's result, so later calls add to the same group and the destructor
        // ends it just when one was opened.
        if (!m_open)
            m_open = m_document->StartUndo();
        m_document->AddUndo(UNDOTYPE_CHANGE, element);
    }

private:
    HostDocument* m_document;
    bool m_open = false;
};

} // namespace

void CollectLightObjects(HostObject* object, std::vector<HostObject*>& lights, bool withSiblings)
{
    for (; object; object = withSiblings ? object->GetNext() : nullptr) {
        if (object->IsInstanceOf(ID_LIGHT_OBJECT))
            lights.push_back(object);
        // Passes false because this loop already walks the children; with true each child would
        // also gather its following siblings, and lights would be listed more than once.
        for (HostObject* child = object->GetDown(); child; child = child->GetNext())
            CollectLightObjects(child, lights, false);
    }
}

void CollectLightGroupNames(std::set<std::string>& names, const HostDocument* document)
{
    names.clear();
    if (!document)
        return;
    std::vector<HostObject*> lights;
    CollectLightObjects(document->GetFirstObject(), lights, true);
    for (const HostObject* light : lights) {
        HostString group;
        if (ReadLightGroup(light, group) && !group.IsEmpty())
            names.insert(HostToStdString(group));
    }
}

void RenameLightGroup(HostDocument* document, const HostString& oldName, const HostString& newName)
{
    // A light without a group can hold an empty string, so an empty oldName would match such
    // lights and move them into newName.
    if (!document || oldName.IsEmpty())
        return;
    {
        LazyUndo undo(document);
        std::vector<HostObject*> lights;
        CollectLightObjects(document->GetFirstObject(), lights, true);
        for (HostObject* light : lights) {
            HostString group;
            if (!ReadLightGroup(light, group) || CompareStrings(group, oldName) != 0)
                continue;
            // Recorded before the write, so that the undo step holds the old name.
            undo.Record(light);
            light->SetParameter(DescriptionId(LIGHT_GROUP), HostVariant(newName), 0);
        }

        BaseVideoPost* renderer = FindVideoPost(document->GetActiveRenderSettings(), ID_RENDERER_VIDEOPOST);
        BaseContainer* settings = renderer ? renderer->GetDataInstance() : nullptr;
        if (settings) {
            const std::string oldGroup = HostToStdString(oldName);
            const std::string newGroup = HostToStdString(newName);
            AOVList list = ReadAOVList(*settings);
            bool changed = false;
            for (AOVRecord& aov : list) {
                std::set<std::string> groups;
                aov.GetLightGroups(groups);
                // erase returns 0 for an AOV that does not list the group. Renaming a to b in {a,
                // b} leaves {b}, since the set merges the two.
                if (!groups.erase(oldGroup))
                    continue;
                if (!newGroup.empty())
                    groups.insert(newGroup);
                aov.SetLightGroups(groups);
                changed = true;
            }
            if (changed) {
                undo.Record(renderer);
                WriteAOVList(*settings, list);
            }
        }
    }
    if (HostServices* host = kx::Host())
        host->PostUpdate();
}
