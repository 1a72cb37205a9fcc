#include "PostEffectState.h"

#include "PostEffectsVideoPost.h"
#include "RenderVideoPost.h"
#include "Tags/Tags.h"
#include "base/HostParams.h"

#include <lw/lwocio.h>

void PostEffectState::Clear()
{
    displayLut = nullptr;
    if (userLut) {
        LW_OCIO_DeleteLUT(userLut);
        userLut = nullptr;
    }
    lutPath = HostPath();
    camera = nullptr;
    photometricScale = 10000.0f;
    sameProfile = false;
    active = false;
    tintaActive = false;
    lineWidth = 0;
    lineHeight = 0;
}

const Int32 PostEffectSources::kOverrideSwitches[kEffectCount] = {10011, 11011, 12002, 12109,
                                                                  12213, 12307, 12405, 12504};

void PostEffectSources::Resolve(PostEffectSources& s, const HostObject* camera, const HostDocument* document,
                                const HostRenderSettings* renderSettings)
{
    for (HostElement*& p : s.sources)
        p = nullptr;
    HostElement* candidates[3] = {camera ? camera->GetTag(ID_CAMERA_TAG, 0) : nullptr, nullptr, nullptr};
    if (renderSettings) {
        BaseVideoPost* renderer = FindVideoPost(renderSettings, ID_RENDERER_VIDEOPOST);
        BaseVideoPost* postEffects = FindVideoPost(renderSettings, ID_POSTEFFECTS_VIDEOPOST);
        BaseVideoPost* grading = FindVideoPost(renderSettings, ID_COLORGRADING_VIDEOPOST);
        s.sources[Renderer] = renderer;
        s.sources[PostEffects] = postEffects;
        s.sources[ColorGrading] = (grading && IsNodeEnabled(grading)) ? grading : nullptr;
        if (const BaseContainer* settings = renderer ? renderer->GetDataInstance() : nullptr) {
            HostElement* linked = settings->GetLink(RS_POSTEFFECT_CAMERA_TAG, document);
            if (linked && linked->IsInstanceOf(ID_CAMERA_TAG))
                candidates[1] = linked;
        }
        if (postEffects && IsNodeEnabled(postEffects))
            candidates[2] = postEffects;
    }
    for (HostElement* candidate : candidates) {
        if (!candidate)
            continue;
        bool isTag = candidate->IsInstanceOf(ID_CAMERA_TAG);
        for (int i = 0; i < kEffectCount; ++i) {
            HostElement*& slot = s.sources[kFirstEffect + i];
            if (slot)
                continue;
            if (!isTag || GetParamBool(candidate, kOverrideSwitches[i]))
                slot = candidate;
        }
    }
}

void SyncViewCameraPostEffects(HostDocument* doc, Int32& count)
{
    // The view camera's post effects are kept by the render session, not built yet.
    (void)doc;
    (void)count;
}
