// How many file descriptors the test process holds now (POSIX tests only):
// a connection left open shows as one more.
#pragma once

#include <dirent.h>

inline int OpenDescriptors() {
  int n = 0;
  if (DIR* d = opendir("/proc/self/fd")) {
    while (readdir(d)) ++n;
    closedir(d);
  }
  return n;
}
