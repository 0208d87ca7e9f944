// The running program's own file.
#pragma once

#include <string>

// Its path in UTF-8; empty when the system cannot tell.
std::string ProgramPath();
