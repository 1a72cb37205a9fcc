// Host bitmaps: copies at another bit depth or into a bitmap of another size, image files, the
// tinted image of bitmap buttons and colour profiles.
#pragma once
#include <kx/bitmap.h>

class BitmapButtonGui;

// A new bitmap (the caller frees it) with the source's image and colour profile at
// bitsPerPixel; null when it cannot be made.
HostBitmap* CopyBitmapWithDepth(const HostBitmap* source, Int32 bitsPerPixel);
// The source's image scaled into the destination at the destination's size (proportions kept,
// sampled; stretched to fill it without keepProportions), converted to its bit depth first when
// the depths differ.
bool CopyBitmap(const HostBitmap* source, HostBitmap* destination, bool keepProportions = true);

// The file extension of a host image format ("png" for 1023671); empty for other ids.
HostString ImageFormatExtension(Int32 format);
// Saves with flags chosen by the depth class (0 8-bit, 1 16-bit, 2 32-bit) and the saver's info
// bits; a file saved without a depth conversion carries the given colour profile (a
// ColorProfileData value; sRGB when the value holds none) while it is written. -7 without a
// saver for the format, -4 when the folder cannot be made, else the host's image result.
Int32 SaveImageFile(HostBitmap* bitmap, const HostPath& path, Int32 format, Int32 depthClass, Int32 baseFlags,
                    bool alpha, bool straightAlpha, const HostVariant& profile, bool profileFlag,
                    const BaseContainer& settings);
// The second image of a bitmap button: the icon's silhouette in the tint, its alpha kept.
bool MakeTintedIconBitmap(HostBitmap*& out, const HostBitmap* icon, const float (&tint)[3]);
// The plug-in icon (images folder, at the file's size, with the pixel ratio) as the button's image
// and its tinted silhouette as the second state's; the button is left as it was when the icon
// cannot be loaded or tinted.
void BitmapButtonSetIcon(BitmapButtonGui* button, const char* iconName, double pixelRatio, const float (&tint)[3]);
bool IsSameColorProfile(const HostColorProfile& a, const HostColorProfile& b);

// Reads the bitmap's first height rows, width pixels each, into RGBA floats (pixels holds
// width x height of them, row by row; row y lands in row height - 1 - y when flip is set) in
// linear light: through a conversion from the bitmap's profile to the host's linear profile
// unless it already is linear or convert is false (when none can be made the rows are taken as
// they are). Alpha becomes 1.
void ReadBitmapRowsLinear(const HostBitmap* bitmap, float* pixels, Int64 width, Int64 height, bool flip, bool convert);
// The host's standard linear and sRGB profiles (the built-in ones without a host).
HostColorProfile StandardLinearProfile();
HostColorProfile StandardSRGBProfile();
