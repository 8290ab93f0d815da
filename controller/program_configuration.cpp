#include "controller/program_configuration.h"

namespace tovimar {

std::string wineProgramExeName = "Tovimar-Pro-Mac-proto.exe";
std::string wineProgramDirectory = "tovimar/";

}  // namespace tovimar
