// What tests see of the host's colour transformation of single colours.
#pragma once
#include <kx/types.h>

#include <vector>

namespace kxtest {

struct ColorTransformCall {
    Vector input;
    Int32 kind = 0;
    Vector output;
};

// While on, every call of the colour library's transformation is kept, oldest first. The host's
// reset turns it off and forgets the calls.
void RecordColorTransforms(bool on);
std::vector<ColorTransformCall> ColorTransformCalls();

} // namespace kxtest
