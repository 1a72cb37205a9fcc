// The post-effects video post "VPlwposteffects" and where post effects run.
#pragma once
#include <kx/host.h>

constexpr Int32 ID_POSTEFFECTS_VIDEOPOST = 1040189;

bool RegisterPostEffectsVideoPost();
// The command line can force the post effects onto the CPU.
void SetPostEffectsCommandLineFlag(bool gpu);
bool GetPostEffectsCommandLineFlag();

// The post-effect parameters shared by the post-effects video post and the camera tag.
// Writes the defaults into a post-effects element's container (the camera tag passes flag 1).
void SetPostEffectDefaults(HostElement* element, Int32 flag);
// Brings a read element's post-effect settings up to date.
void BuildPostEffectDescription(HostElement* element, bool levelBelow3);
// Message handling shared by the video post and the camera tag; true when the message may go on.
bool PostEffectMessage(HostElement* element, Int32 type, void* data);
// Whether a post-effect parameter is editable; false when there is no answer for the id.
bool GetPostEffectEnabling(bool& answer, Int32 flags, const HostElement* element, Int32 id);
// Offered every parameter read and write first; false leaves it to the host's own access.
bool PostEffectGetParameterHook(const HostElement* element, const DescriptionId& id, HostVariant& value, Int32& flags);
bool PostEffectSetParameterHook(HostElement* element, const DescriptionId& id, const HostVariant& value, Int32& flags);
