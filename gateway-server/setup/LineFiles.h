// The two files of other owners that setup-kannel changes a few lines of:
// the gateway's configuration ("key = value", gateway.conf(5)) and Debian's
// /etc/default/kannel (shell variables). Every line it does not change stays
// as it was, byte for byte, comments and blank lines too.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace gw::setup {

class LineFile {
 public:
  explicit LineFile(std::string_view text);
  std::string Text() const;
  bool changed() const { return changed_; }

 protected:
  std::vector<std::string> lines_;
  bool ends_with_newline_ = true;
  bool changed_ = false;
};

// gateway.conf: keys in force are "key = value"; the packaged file shows
// the others commented out ("# key = value").
class GatewayConf : public LineFile {
 public:
  using LineFile::LineFile;
  // The value in force, if any.
  std::optional<std::string> Get(std::string_view key) const;
  // `key = value` in force: the line in force takes the value (unless it
  // holds it already), else the first line showing the key commented out,
  // else a new line at the end.
  void Set(std::string_view key, std::string_view value);
  // Set, only when the key is not in force.
  void SetIfAbsent(std::string_view key, std::string_view value);
  // The keys Set changed, in the order it did.
  const std::vector<std::string>& changed_keys() const { return changed_keys_; }

 private:
  std::vector<std::string> changed_keys_;
};

// /etc/default/kannel: Debian's init script starts a box when its variable
// (START_SMSBOX, START_WAPBOX) is set to anything but the empty string.
class ShellDefaults : public LineFile {
 public:
  using LineFile::LineFile;
  bool IsOn(std::string_view variable) const;
  // Turns the variable on: a line showing it commented out ("#VAR=1") is
  // taken back in, else "VAR=1" is added.
  void TurnOn(std::string_view variable);
  // Comments every line out that sets it.
  void TurnOff(std::string_view variable);
};

}  // namespace gw::setup
