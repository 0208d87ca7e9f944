#include "program.h"

#include <climits>

#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

std::string ProgramPath() {
  char path[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", path, sizeof path);
  // A path that fills the buffer may have been cut: treat it as unknown.
  if (n <= 0 || static_cast<size_t>(n) >= sizeof path) return std::string();
  return std::string(path, static_cast<size_t>(n));
}

// As agents that hold keys do: not dumpable (no core file, whatever the
// system's core pattern, and no ptrace or /proc/PID/mem by the same user),
// and a core size limit of zero for good measure. Neither can fail for the
// process itself; nothing is reported when they do.
void KeepMemoryPrivate() {
  prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
  const rlimit none{0, 0};
  setrlimit(RLIMIT_CORE, &none);
}
