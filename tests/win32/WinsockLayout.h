// Sizes and offsets of the Windows Sockets structures, once as the core sees
// them (the shim's own declarations) and once as the system header has them.
#pragma once

#include <cstddef>
#include <vector>

std::vector<std::size_t> ShimWinsockLayout();
std::vector<std::size_t> SystemWinsockLayout();
