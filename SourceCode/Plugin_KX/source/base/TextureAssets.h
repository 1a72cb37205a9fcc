// Reports of texture files to the host's asset list: one texture path over the document's frames,
// with the renderer's texture-cache file beside it.
#pragma once
#include <kx/files.h>

class TexturePathResolver;

// Reports the files of one texture path ("$" tokens expanded over the document's frame range).
void AddFileSequenceAssets(const HostString& text, const AssetRequest& request);
// Reports the "lwtexbin" file beside the texture when one exists.
void AddTextureCacheAsset(TexturePathResolver* resolver, const HostPath& path, bool searchTextureFolders,
                          const AssetRequest& request);
void ReportAsset(const AssetRequest& request, const HostPath& path);

// The frame of a host time at a frame rate: floor(fps x numerator) / floor(denominator).
Int32 FrameOfTime(const HostTime& time, Int32 fps);
