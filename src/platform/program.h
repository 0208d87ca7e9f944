// The running program: its own file, and what a crash leaves behind.
#pragma once

#include <string>

// Its path in UTF-8; empty when the system cannot tell.
std::string ProgramPath();

// Keeps the process's memory, which holds the password in clear, out of
// crash dumps for the rest of the run. Called first thing at start-up.
void KeepMemoryPrivate();
