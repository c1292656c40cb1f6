// The parts of the tool's file access that every system shares.
#include "ImageFile.h"

namespace nv::tools::mi4tool {

std::string FileError::Text() const { return action + " " + path + ": " + reason; }

}  // namespace nv::tools::mi4tool
