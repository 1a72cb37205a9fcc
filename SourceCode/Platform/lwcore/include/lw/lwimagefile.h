// Whole images of float RGBA pixels (rows from the top) in and out of files: multi-part OpenEXR
// files with metadata entries, and any picture OpenImageIO reads. Returned images are freed
// with LW_Utility_ImageDelete.
#pragma once
#include "lw/lwmetadata.h"
#include "lw/lwtypes.h"

#include <cstdint>

// One part per image, every part width x height, named by partNames[i] (else "part_<i>") and
// carrying partInts[i] as a part attribute (without it the loader derives one as for a foreign file); the entries go into the first part's header
// as typed attributes with one more attribute keeping their names in order. The file is written
// beside the target and renamed over it, so a failed write leaves the old file. False on failure.
bool LW_Utility_ImageSave_MultiPart(const char* path, const LWArray<LWVector4*>& images, int32_t width,
                                    int32_t height, const LWArray<LWBlockSinkMetadataEntry>& entries,
                                    const LWArray<LWString>* partNames = nullptr,
                                    const LWArray<int32_t>* partInts = nullptr);
// The parts (each of the file's width x height), their names and integers, and the entries as
// saved. A file from elsewhere gives its parts (R, G, B, A of each, a lone channel as grey), its
// part names and per part 1 for four channels, 3 for three, 5 for one; no entries. False (and
// nothing returned) for a file that cannot be read.
bool LW_Utility_ImageLoad_MultiPart(const char* path, int32_t& width, int32_t& height, LWArray<LWVector4*>& images,
                                    LWArray<LWBlockSinkMetadataEntry>& entries, LWArray<LWString>& partNames,
                                    LWArray<int32_t>& partInts);
// The first subimage of a picture as float RGBA; null when it cannot be read.
LWVector4* LW_Utility_ImageLoad(const char* path, int32_t& width, int32_t& height);
void LW_Utility_ImageDelete(LWVector4* image);
