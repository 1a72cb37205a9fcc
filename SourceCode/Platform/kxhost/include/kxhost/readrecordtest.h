// Test API: the parameter reads of document elements, kept in order while recording is on, so
// that a benchmark can replay the host reads a translation makes beside the translation itself.
#pragma once
#include "kxhost/document.h"

#include <vector>

namespace kxtest {

struct ParameterRead {
    const kxhost::Element* element = nullptr;
    DescriptionId id;
};

// Off by default; every Element::GetParameter call tests one flag while it is off. A read that an
// element's own override answers without the element's stored data is not kept.
void SetParameterReadRecording(bool on);
// The reads kept since recording was last taken, in order; the record starts empty again.
std::vector<ParameterRead> TakeParameterReads();

} // namespace kxtest
