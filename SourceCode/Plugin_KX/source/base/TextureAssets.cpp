/*
 * Lists the image files that a texture path refers to, and their texture-cache companions, in the
 * host's asset list. A path without tokens is reported directly. One with tokens is expanded over
 * the document's frame range, or at the current frame alone, and each expansion is looked up by
 * the resolver before it is reported. Both kinds of file end in ReportAsset, which chooses between
 * the host's texture query and a plain list entry.
 */
#include "base/TextureAssets.h"

#include "base/Files.h"
#include "base/RenderPath.h"
#include "base/TexturePathResolver.h"
#include "base/Utils.h"

#include <kx/elements.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

HostTime DocumentTime(const HostDocument* document, Int32 id, const HostTime& fallback)
{
    // A missing entry and one of another type both give the fallback, so the caller gets a usable
    // time either way.
    const HostVariant* v = document->GetDataInstance()->Find(id);
    return v && v->GetType() == HostVariant::Type::Time ? v->GetTime() : fallback;
}

} // namespace

Int32 FrameOfTime(const HostTime& time, Int32 fps)
{
    double den = std::floor(double(time.den));
    if (den == 0.0)
        return 0;
    // The product is floored before the division and the cast drops the remaining fraction: 30
    // frames per second at 5/4 gives 150 / 4 = 37.5, so frame 37.
    double frame = std::floor(double(fps) * double(time.num)) / den;
    if (std::isnan(frame))
        return 0;
    return Int32(std::clamp(frame, double(std::numeric_limits<Int32>::min()), double(std::numeric_limits<Int32>::max())));
}

void ReportAsset(const AssetRequest& request, const HostPath& path)
{
    HostServices* host = kx::Host();
    if (!host || !request.assetList)
        return;
    Int32 channel = -1;
    if (request.textureQuery) {
        HostString owner = request.owner ? request.owner->GetName() : HostString();
        // When the host's query accepts the path, nothing more is added here; otherwise the entry
        // below is made with channel 3 in place of -1.
        if (host->TextureQuery(path, owner, request.assetList))
            return;
        channel = 3;
    }
    request.assetList->Add(path, request.owner, -1, request.onDemandFlag, channel, request.nodePath,
                           request.nodeSpace);
}

void AddTextureCacheAsset(TexturePathResolver* resolver, const HostPath& path, bool searchTextureFolders,
                          const AssetRequest& request)
{
    HostPath cachePath = path;
    // The cache file is looked for under the image's own name: "wood.png" becomes "wood.lwtexbin".
    // Unlike the image, it is reported only if it exists.
    cachePath.SetSuffix(HostString("lwtexbin"));
    if (resolver)
        cachePath = resolver->Resolve(cachePath, ResolveTiles | FetchRemote |
                                                     (searchTextureFolders ? SearchTextureFolders : 0u));
    if (AbsoluteFileExists(cachePath))
        ReportAsset(request, cachePath);
}

void AddFileSequenceAssets(const HostString& text, const AssetRequest& request)
{
    if (text.IsEmpty())
        return;
    HostDocument* document = request.assetList ? request.assetList->document : nullptr;
    LWKX_ASSERT(document != nullptr);
    if (!document)
        return;
    HostString fwd = ToForwardSlashes(text);
    if (fwd.FindFirst(HostString("$")) < 0) {
        // A path without tokens is listed without an existence test, so a missing texture still
        // appears in the list.
        if (request.addFiles)
            ReportAsset(request, HostPath(fwd));
        if (request.includeCacheFiles)
            AddTextureCacheAsset(nullptr, HostPath(fwd), request.textureQuery, request);
        return;
    }

    HostRenderSettings* settings = document->GetActiveRenderSettings();
    LWKX_ASSERT(settings != nullptr);
    if (!settings)
        return;
    const Int32 fps = document->GetFps();
    const HostTime start = DocumentTime(document, DOCUMENT_MINTIME, HostTime{0, 1});
    const HostTime end = DocumentTime(document, DOCUMENT_MAXTIME, start);
    const Int32 current = FrameOfTime(document->GetTime(), fps);
    const Int32 first = FrameOfTime(start, fps);
    const Int32 last = FrameOfTime(end, fps);

    // The context stores the address of this empty container, so it has to be a local that lives
    // as long as the context.
    BaseContainer noSettings;
    RenderPathContext context(document, settings, &noSettings, current);
    context.SetFrame(first);
    HostString atFirst = ExpandRenderPath(context, fwd, nullptr);
    context.SetFrame(last);
    // Only the two ends of the range are compared. A path whose tokens give the same text at both,
    // or a range of one frame, counts as independent of the frame and is handled once, at the
    // current frame.
    const bool frameDependent = !(ExpandRenderPath(context, fwd, nullptr) == atFirst);
    TexturePathResolver resolver(document, &context, nullptr, 0, nullptr);

    // The counter is wider than the frame numbers, so stepping past a last frame at the 32-bit
    // limit cannot overflow.
    Int64 from = first, to = last;
    if (!frameDependent || (request.assetList->requestFlags & ASSETREQUEST_CURRENTFRAME))
        from = to = current;
    else
        to = LastListedFrame(fwd, from, to);
    HostString firstText;
    bool found = false;
    for (Int64 i = from; i <= to; ++i) {
        context.SetFrame(Int32(i));
        // Slashes are converted again because the replacement texts may bring in backslashes of
        // their own.
        HostString frameText = ToForwardSlashes(ExpandRenderPath(context, fwd, nullptr));
        // The resolver tests the path as it is first, then searches.
        bool exists = false;
        HostPath resolved = resolver.Resolve(HostPath(frameText), ResolveTiles | FetchRemote);
        if (!resolved.IsEmpty()) {
            frameText = resolved.GetString();
            exists = true;
        }
        if (i == from)
            firstText = frameText;
        // Gaps in a sequence are skipped, whereas a path that does not depend on the frame is
        // reported even if it was not found.
        if (frameDependent && !exists)
            continue;
        if (request.addFiles)
            ReportAsset(request, HostPath(frameText));
        if (request.includeCacheFiles)
            AddTextureCacheAsset(&resolver, HostPath(frameText), request.textureQuery, request);
        found = true;
    }
    // With no frame found, the first frame's path stands for the whole sequence, so that it does
    // not vanish from the list.
    if (frameDependent && !found) {
        if (request.addFiles)
            ReportAsset(request, HostPath(firstText));
        if (request.includeCacheFiles)
            AddTextureCacheAsset(&resolver, HostPath(firstText), request.textureQuery, request);
    }
}
