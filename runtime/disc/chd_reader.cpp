// CHD containers. Their hunks need the container reader, which is not built yet: a CHD is
// recognised by its extension, and opening one fails, so the callers report it as an image that
// could not be opened or decoded.
#include "disc.h"
#include "disc_internal.h"

namespace PS1 {

bool ISOReader::OpenCHD(const std::string &) { return false; }

} // namespace PS1
