// The camera tag "Tlwcamera": the renderer's projection of a host camera and the camera's own
// post effects.
#pragma once
#include <kx/host.h>

constexpr Int32 CAMERA_TAG_DISK_LEVEL = 4;

class CameraTag final : public TagData {
public:
    bool Init(HostElement* node) override;
    bool Read(HostElement* node, HostDataStream& stream, Int32 level) override;
    bool Message(HostElement* node, Int32 type, void* data) override;
    bool GetDDescription(HostElement* node, ParameterDescription& description, Int32& flags) override;
    bool GetDParameter(const HostElement* node, const DescriptionId& id, HostVariant& value, Int32& flags) override;
    bool SetDParameter(HostElement* node, const DescriptionId& id, const HostVariant& value, Int32& flags) override;
    bool GetDEnabling(const HostElement* node, const DescriptionId& id, const HostVariant& value, Int32 flags,
                      const BaseContainer* itemDescription) override;
};

// Button 30001: copies the tag's post-effect settings into the document's post-effects video
// post (the eight effect switches excepted) and makes this renderer the active engine. False,
// with nothing changed, for a tag outside a document or when a video post cannot be added.
bool CopyCameraTagPostEffects(HostTag* tag);

bool RegisterCameraTag();
