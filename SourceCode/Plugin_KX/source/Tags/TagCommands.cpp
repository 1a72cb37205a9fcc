/*
 * Registers the camera and particle commands and carries out what they do. The register functions
 * hand the host an allocator per command, the host then creates the command objects, and their
 * Execute calls land in CreateTaggedCamera or CreateParticleSphere. Both of these check their
 * input and pass a type, a name prefix and one tag parameter to TagSelectedObjects, which does the
 * work on the document. The projection travels either as a popup sub id or as a number built into
 * the command object.
 */
#include "Tags/TagCommands.h"

#include "CameraProjection.h"
#include "Tags/ObjectTagReaders.h"
#include "Tags/Tags.h"
#include "base/HostEnvironment.h"
#include "base/Names.h"
#include "base/Registration.h"
#include "base/Utils.h"

#include <kx/tracking.h>

#include <string>
#include <vector>

namespace {

constexpr Int32 kCommandInfo = 0x10000000;
constexpr Int32 kResPopupCommandName = 23;
constexpr Int32 kResParticleSphereName = 42;
constexpr Int32 kResPopupTitle = 147;
// Names of projections 0, 3, 4, 5 and 6 are strings 312..316; the camera names use 313..316.
constexpr Int32 kResPerspectiveName = 312;
constexpr Int32 kResProjectionNameBase = 310;
// A popup entry's id is 1000 + the projection.
constexpr Int32 kPopupEntryBase = 1000;
// The host shows entry 1 of a popup container as its title.
constexpr Int32 kPopupTitleEntry = 1;
constexpr Int32 kObjectTagParticleMode = 3000;
constexpr Int32 kParticleModeSpheres = 5;

// The position in this list counts as well as the value: entry i gets command id
// ID_FIRST_CAMERA_COMMAND + i and the allocator at i in kCameraCommandAllocators. Both lists must
// be changed together.
constexpr Int32 kCameraCommandProjections[] = {0, 3, 4, 5, 6};

std::string ResourceText(Int32 id)
{
    return HostToStdString(GetResourceText(id));
}

// The text of the projection's entry, with the camera tag's icon (the host's "&i<id>&").
std::string ProjectionEntryText(Int32 projection)
{
    // Adding the base works from projection 3 on, for example 310 + 4 = 314. Projection 0 would
    // give 310, which is not its string, hence the separate case.
    const Int32 res = projection == 0 ? kResPerspectiveName : kResProjectionNameBase + projection;
    return ResourceText(res) + "&i" + std::to_string(ID_CAMERA_TAG) + "&";
}

// Names, tags and refreshes every selected object of the type once the host's own command of
// that id has made one; all in one undo group.
void TagSelectedObjects(HostDocument* doc, Int32 type, const std::string& namePrefix, Int32 tagType, Int32 tagParam,
                        Int32 tagValue)
{
    HostServices* host = kx::Host();
    doc->StartUndo();
    // The host's creation command has the same id as the object type, so one number serves for the
    // call here and for the filter in the loop.
    if (host)
        host->CallCommand(type, 0);
    std::vector<HostObject*> selected;
    // The selection is read after the command has run, so that it can include the new object.
    // Without the state library the list stays empty, and the undo group is still closed below.
    if (const HostObjectStateLibrary* state = kx::ObjectState(); state && state->getActiveObjects)
        state->getActiveObjects(doc, ACTIVEOBJECTS_CHILDREN, &selected);
    for (HostObject* object : selected) {
        // The selection is asked for with children, so objects of other types can be in it and are
        // left alone.
        if (object->GetType() != type)
            continue;
        // Recorded before the rename, so that undo gets back the old name.
        doc->AddUndo(UNDOTYPE_CHANGE, object);
        object->SetName(StdToHostString(namePrefix + HostToStdString(object->GetName())));
        // Must follow the prefixing, since it is the full new name that has to be unique.
        MakeNameUniqueAmongAll(object, doc->GetFirstObject());
        if (HostTag* tag = object->MakeTag(tagType)) {
            // The tag is recorded as new once it exists, and its change is recorded before the
            // parameter is set.
            doc->AddUndo(UNDOTYPE_NEW, tag);
            doc->AddUndo(UNDOTYPE_CHANGE, tag);
            tag->SetParameter(DescriptionId(tagParam), HostVariant(tagValue), 0);
        }
        object->Message(MSG_UPDATE);
    }
    doc->EndUndo();
    if (host)
        host->PostUpdate();
}

// The enabled bit is added whatever the engine reports, so the camera commands stay available.
// ParticleSphereCommand adds it only under a condition.
Int32 CameraCommandState(HostDocument* doc)
{
    return EngineCommandState(doc) | COMMANDSTATE_ENABLED;
}

class CameraPopupCommand final : public CommandData {
public:
    // Sub id 0 is no choice of the popup: nothing is made.
    bool Execute(HostDocument* doc) override { return ExecuteSubID(doc, 0); }
    bool ExecuteSubID(HostDocument* doc, Int32 subId) override
    {
        // Sub id 1004 gives projection 4. Sub id 0 gives -1000, which CreateTaggedCamera turns
        // down.
        return CreateTaggedCamera(doc, subId - kPopupEntryBase);
    }
    bool GetSubContainer(HostDocument* doc, BaseContainer& submenu) override
    {
        (void)doc;
        BaseContainer popup;
        popup.SetString(kPopupTitleEntry, GetResourceText(kResPopupTitle));
        for (Int32 projection : kCameraCommandProjections)
            popup.SetString(kPopupEntryBase + projection, StdToHostString(ProjectionEntryText(projection)));
        // The entries go in as a nested container under id 0, not directly into the submenu.
        submenu.SetContainer(0, popup);
        return true;
    }
    Int32 GetState(HostDocument* doc) override { return CameraCommandState(doc); }
};

class CameraCommand final : public CommandData {
public:
    explicit CameraCommand(Int32 projection) : m_projection(projection) {}
    bool Execute(HostDocument* doc) override { return CreateTaggedCamera(doc, m_projection); }
    Int32 GetState(HostDocument* doc) override { return CameraCommandState(doc); }

private:
    Int32 m_projection;
};

// The allocators are called without arguments, so each projection needs its own function, with the
// number fixed as a template argument.
template <Int32 Projection>
PluginData* AllocateCameraCommand()
{
    return new CameraCommand(Projection);
}

constexpr PluginAllocator kCameraCommandAllocators[] = {&AllocateCameraCommand<0>, &AllocateCameraCommand<3>,
                                                        &AllocateCameraCommand<4>, &AllocateCameraCommand<5>,
                                                        &AllocateCameraCommand<6>};

class ParticleSphereCommand final : public CommandData {
public:
    bool Execute(HostDocument* doc) override { return CreateParticleSphere(doc); }
    Int32 GetState(HostDocument* doc) override
    {
        Int32 state = EngineCommandState(doc);
        Int32 info = 0;
        HostServices* host = kx::Host();
        // The command is enabled only while the host's emitter is registered, because Execute
        // depends on it. The lookup requires info, but its value is not used.
        if (host && host->FindRegisteredPlugin(PluginKind::Object, ID_HOST_EMITTER, info))
            state |= COMMANDSTATE_ENABLED;
        return state;
    }
};

bool RegisterCommand(Int32 id, const std::string& name, PluginAllocator allocator)
{
    // The name pointer refers to the caller's string, which lives only until this registration
    // call returns.
    return RegisterPluginSpec({PluginKind::Command, id, name.c_str(), allocator, kCommandInfo});
}

} // namespace

bool CreateTaggedCamera(HostDocument* doc, Int32 projection)
{
    // The cast turns negative numbers into huge ones, so one comparison checks both ends: -1000
    // becomes 4294966296 and fails.
    if (UInt32(projection) > 6 || !doc)
        return false;
    std::string prefix = "LW ";
    // Projection 4 gives "LW ", string 314 and a space; 1 and 2 give "LW Camera "; 0 keeps the
    // bare "LW ".
    if (projection >= 3)
        prefix += ResourceText(kResProjectionNameBase + projection) + " ";
    else if (projection != 0)
        prefix += "Camera ";
    TagSelectedObjects(doc, Ocamera, prefix, ID_CAMERA_TAG, CAMERATAG_PROJECTION, projection);
    return true;
}

bool CreateParticleSphere(HostDocument* doc)
{
    if (!doc)
        return false;
    TagSelectedObjects(doc, ID_HOST_EMITTER, "LW ", ID_OBJECT_TAG, kObjectTagParticleMode, kParticleModeSpheres);
    return true;
}

bool RegisterCameraPopupCommand()
{
    return RegisterCommand(ID_CAMERA_POPUP_COMMAND, "#$1 " + ResourceText(kResPopupCommandName),
                           &AllocatePluginData<CameraPopupCommand>);
}

bool RegisterCameraCommands()
{
    for (size_t i = 0; i < std::size(kCameraCommandProjections); ++i) {
        const Int32 projection = kCameraCommandProjections[i];
        const Int32 res = projection == 0 ? kResPerspectiveName : kResProjectionNameBase + projection;
        // The first failure ends the loop, and commands registered before it stay registered.
        // Index 1 is projection 3 with id 1038678, so ids follow the list position and not the
        // projection.
        if (!RegisterCommand(ID_FIRST_CAMERA_COMMAND + Int32(i), ResourceText(res), kCameraCommandAllocators[i]))
            return false;
    }
    return true;
}

bool RegisterParticleSphereCommand()
{
    return RegisterCommand(ID_PARTICLE_SPHERE_COMMAND, ResourceText(kResParticleSphereName),
                           &AllocatePluginData<ParticleSphereCommand>);
}
