// A walk over an EXR file's header attributes before OpenEXR reads them. OpenEXR allocates the
// size an attribute declares before it reads the value, so a file of a few bytes can make it ask
// for gigabytes; every size here is checked against the bytes the file has left, and every value
// whose reader walks it by its own content (a channel list, a preview, a string list, the
// fixed-size types) must end where its declared size does, so that the walk and OpenEXR's reader
// stay in step.
#pragma once

#include <string>

namespace exrcheck {

// True when the file is not an EXR file (or does not open: its reader says why) or when every
// attribute of every header fits in the file. False with a message naming the file otherwise.
bool HeaderFitsFile(const std::string& path, std::string& error);

} // namespace exrcheck
