// The stored form of a post-effect curve (PFXCurvePoints), and what is done with a curve read.
#include "FuzzInput.h"

#include "base/PFXCurve.h"

#include <cstdio>
#include <cstdlib>

// A stream that Read refuses ends the run early, so the round trip, the blend at 0.5 and the array
// conversion only see accepted curves.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::Bytes in(data, size);
    kxhost::ValueStream stream;
    fuzz::DecodeStream(in, stream);

    PFXCurvePoints curve;
    if (!curve.Read(stream))
        return 0;
    kxhost::ValueStream saved;
    PFXCurvePoints back;
    // Comparing the read position with the value count makes Read take back all that Write stored;
    // equal point counts would not show values left over.
    if (!curve.Write(saved) || !back.Read(saved) || back.points.size() != curve.points.size() ||
        saved.ReadPosition() != saved.Values().size()) {
        std::fprintf(stderr, "a curve does not survive its stored form\n");
        std::abort();
    }
    LWPFXCurveClass curveClass;
    PFXCurvePoints mixed;
    curveClass.Interpolate(&mixed, &curve, &back, 0.5);
    LWArray<LWVector2> points;
    curve.ToLWVector2Array(points);
    PFXCurvePoints assigned;
    assigned.Assign(points);
    // Only the counts are compared, so a point changed on the way through the vectors does not
    // stop the run.
    if (assigned.points.size() != curve.points.size())
        std::abort();
    return 0;
}
