// Camera records received from another process: any bytes through the checked read, and what it
// accepts onto a core camera and back. An accepted record has its texts ended, at most 128 points
// a curve and its region inside its resolution; taken from the camera again it reads the same.
#include "CameraInfo.h"

#include <lw/lwscene.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

[[noreturn]] void Fail(const char* what)
{
    std::fprintf(stderr, "%s\n", what);
    std::abort();
}

bool Ended(const char* text, size_t size) { return std::memchr(text, 0, size) != nullptr; }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // A short input is stretched over a whole record so that most inputs reach the checks.
    std::vector<uint8_t> bytes(data, data + size);
    if (!bytes.empty() && bytes.size() < sizeof(CameraInfo) && (bytes[0] & 1))
        bytes.resize(sizeof(CameraInfo), 0);
    CameraInfo record;
    if (!CameraInfo::Read(bytes.data(), bytes.size(), record))
        return 0;
    if (!Ended(record.name, sizeof(record.name)) || !Ended(record.typeName, sizeof(record.typeName)) ||
        !Ended(record.stereoMode, sizeof(record.stereoMode)) || !Ended(record.lutPath, sizeof(record.lutPath)) ||
        !Ended(record.displayMode, sizeof(record.displayMode)))
        Fail("an accepted record with a text that does not end");
    for (uint32_t count : record.curveCounts)
        if (count > CameraInfo::kMaxCurvePoints)
            Fail("an accepted record with more than 128 curve points");
    const uint32_t* r = record.resolution;
    if (r[0] > CameraInfo::kMaxResolution || r[1] > CameraInfo::kMaxResolution || uint64_t(r[2]) + r[4] > r[0] ||
        uint64_t(r[3]) + r[5] > r[1])
        Fail("an accepted record whose region leaves its resolution");

    LWCamera* camera = LW_Camera_New();
    CameraInfo::ToCamera(record, *camera);
    CameraInfo again;
    std::memset(&again, 0, sizeof(again));
    CameraInfo::FromCamera(again, *camera);
    LW_Camera_Delete(camera);
    if (std::strcmp(again.name, record.name) != 0 || std::memcmp(again.resolution, record.resolution, 24) != 0 ||
        std::memcmp(again.curveCounts, record.curveCounts, 16) != 0)
        Fail("a record that does not come back from the camera");
    return 0;
}
