// The AOV editor's tests: the attribute manager over nulls holding AOV records, in a document with
// the Lorvane render settings and two lights carrying the light groups "Key" and "Rim".
#pragma once
#include "GuiFixture.h"

#include "AOVEditor.h"
#include "AOVRecord.h"
#include "GraphMaterial.h"
#include "LightObject/LightGroups.h"
#include "LightObject/LightObject.h"
#include "base/Registration.h"

#include <kx/description.h>
#include <kx/elements.h>
#include <kxhost/document.h>

#include <string>
#include <vector>

constexpr Int32 kParam = 1001;
// A single level that carries the custom data type along with the id. Description, SetParameter
// and GetParameter all use this same id, so they address the same parameter.
inline const DescriptionId kParamId(DescLevel{kParam, LWAOV_DATATYPE, 0});

// A record of the type with every section open.
inline AOVRecord Typed(Int32 type)
{
    AOVRecord r;
    // For AOV_TYPE_NONE the record stays as constructed, and SetType is not called at all.
    if (type != AOV_TYPE_NONE)
        r.SetType(type);
    // The loop variable is a reference; a copy would leave the record's sections as they were.
    for (bool& open : r.sectionOpen)
        open = true;
    return r;
}

// Keeps the order of the gadget's entries, so a test can compare the sequence as well as the
// contents.
inline std::vector<Int32> EntryIds(const kxhost::GadgetInfo& info)
{
    std::vector<Int32> ids;
    for (const auto& e : info.entries)
        ids.push_back(e.first);
    return ids;
}

class AOVEditor : public GuiFixture {
protected:
    void SetUp() override
    {
        GuiFixture::SetUp();
        // Describes the parameter on the null type, so it has to be in place before Show() creates
        // its objects; the manager builds the editor from DESC_CUSTOMGUI.
        ParameterDescription layout;
        BaseContainer settings;
        settings.SetString(DESC_NAME, HostString("AOV"));
        settings.SetInt32(DESC_CUSTOMGUI, LWAOV_GUI);
        layout.AddParameter(kParamId, settings);
        kxhost::SetTypeDescription(Onull, layout);
        PluginRegistration light;
        light.kind = PluginKind::Object;
        light.id = ID_LIGHT_OBJECT;
        light.name = light.description = HostString("Olwlight");
        light.allocator = &AllocatePluginData<LightObject>;
        light.diskLevel = LIGHT_OBJECT_DISK_LEVEL;
        light.module = HostPath((std::string(LW_TEST_PLUGIN_DIR) + "/lorvane4kx.so").c_str());
        // The light type must be registered before the loop below, which creates two objects of
        // it.
        ASSERT_TRUE(host().RegisterPlugin(light));
        kxhost::Document& doc = host().ActiveDocument();
        doc.SetActiveRenderSettings(doc.AddRenderSettings("Lorvane"));
        for (const char* group : {"Key", "Rim"}) {
            HostObject* light = doc.AddObject(ID_LIGHT_OBJECT, "Light");
            ASSERT_NE(light, nullptr);
            light->SetParameter(DescriptionId(LIGHT_GROUP), HostVariant(HostString(group)), 0);
        }
    }
    void TearDown() override
    {
        // The manager shows objects that belong to the document, so it is closed before the base
        // class takes the host down.
        kxhost::CloseAttributes();
        GuiFixture::TearDown();
    }

    // The manager on nulls holding these records; the editor's dialog.
    kxhost::DialogRef Show(const std::vector<AOVRecord>& records)
    {
        m_objects.clear();
        for (const AOVRecord& r : records) {
            HostElement* o = host().ActiveDocument().AddObject(Onull, "Null");
            // EXPECT and not ASSERT, because an ASSERT returns without a value and this method has
            // to return a dialog.
            EXPECT_TRUE(o->SetParameter(kParamId, kx::MakeCustomDataVariant(LWAOV_DATATYPE, r), 0));
            m_objects.push_back(o);
        }
        kxhost::DialogRef manager = kxhost::OpenAttributes(m_objects);
        EXPECT_TRUE(manager);
        return manager ? manager.Gui(kxhost::AttributeGadget(kParam)) : kxhost::DialogRef{};
    }
    AOVEditorGui* Editor(const kxhost::DialogRef& gui) const { return dynamic_cast<AOVEditorGui*>(gui.Dialog()); }
    // Returns a copy, so a test can hold it across later edits. A parameter without a record gives
    // a default one, while an index past the shown objects throws.
    AOVRecord Stored(size_t i = 0) const
    {
        HostVariant v;
        m_objects.at(i)->GetParameter(kParamId, v, 0);
        const auto* r = static_cast<const AOVRecord*>(v.GetCustomData(LWAOV_DATATYPE));
        return r ? *r : AOVRecord();
    }
    // Has() is asked first, so that Info() is not called for a gadget the dialog lacks. Missing
    // and hidden both count as not shown.
    static bool Shown(const kxhost::DialogRef& gui, Int32 id) { return gui.Has(id) && !gui.Info(id).hidden; }
    static SectionHeaderGui* Header(const kxhost::DialogRef& gui, Int32 id)
    {
        return dynamic_cast<SectionHeaderGui*>(gui.GuiObject(id));
    }

    void RegisterGraphMaterial()
    {
        PluginRegistration graphType;
        graphType.kind = PluginKind::Material;
        graphType.id = ID_GRAPH_MATERIAL;
        graphType.name = HostString("Graph");
        ASSERT_TRUE(host().RegisterPlugin(graphType));
    }

    // The objects belong to the document and are only pointed to here. Their order is that of the
    // records given to Show(), which makes the index of Stored() fit.
    std::vector<HostElement*> m_objects;
};
