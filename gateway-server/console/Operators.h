// Who may sign in to the console. The gateway hands in the operators the
// login part keeps (login/OperatorAccounts.h), so that the console reads no
// password file itself.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace gw::console {

class Operators {
 public:
  virtual ~Operators() = default;
  // The operator's name in UTF-8 when `name` (UTF-8) and `password` match;
  // nothing otherwise. Every answer costs the same, also for an unknown
  // name. Safe from any thread. `verified_hash`, when given, gets the hash
  // the password matched.
  virtual std::optional<std::string> Check(std::string_view name, std::string_view password,
                                           std::string* verified_hash = nullptr) = 0;
  // The operator's password hash as it is now; empty for none. A credential
  // checked under another hash is no longer the password.
  virtual std::string HashOf(std::string_view name) = 0;
  // Whether the operator (UTF-8) is still there: a removed one's sessions end.
  bool Exists(std::string_view name) { return !HashOf(name).empty(); }
};

}  // namespace gw::console
