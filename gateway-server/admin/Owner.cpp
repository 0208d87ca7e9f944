#include <cerrno>
#include <cstring>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "admin/Admin.h"

namespace gw::admin {

bool ActAsOwnerOf(const std::filesystem::path& dir, std::string& error) {
  if (geteuid() != 0) return true;
  struct stat st {};
  if (stat(dir.c_str(), &st) != 0 || st.st_uid == 0) return true;  // root's own, or not made yet
  const passwd* owner = getpwuid(st.st_uid);
  gid_t gid = owner ? owner->pw_gid : st.st_gid;
  // The owner's groups only: none of root's may stay.
  bool groups_ok = owner ? initgroups(owner->pw_name, gid) == 0 : setgroups(0, nullptr) == 0;
  if (!groups_ok || setgid(gid) != 0 || setuid(st.st_uid) != 0) {
    error = "cannot act as the owner (uid " + std::to_string(st.st_uid) + ") of " + dir.string() +
            ": " + std::strerror(errno);
    return false;
  }
  if (setuid(0) == 0) {  // must be gone for good
    error = "could not give up root for " + dir.string();
    return false;
  }
  return true;
}

}  // namespace gw::admin
