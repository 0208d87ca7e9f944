// The data directory: the accounts file and the message store.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace gw {

// $XDG_DATA_HOME/sorvane-gateway, else ~/.local/share/sorvane-gateway.
std::optional<std::filesystem::path> DefaultDataDir(std::string& error);
// Creates the directory (owner only) when missing; false with `error` when it
// is no directory or cannot be written.
bool PrepareDataDir(const std::filesystem::path& dir, std::string& error);
// False with `error` when `dir` does not exist or is no directory.
bool ExistingDataDir(const std::filesystem::path& dir, std::string& error);

inline std::filesystem::path AccountsFile(const std::filesystem::path& dir) {
  return dir / "accounts";
}
inline std::filesystem::path MessageStore(const std::filesystem::path& dir) {
  return dir / "messages.db";
}

}  // namespace gw
