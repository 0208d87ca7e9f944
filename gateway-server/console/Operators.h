// Who may sign in to the console. The gateway hands in the operators the
// login part keeps (login/OperatorAccounts.h), so that the console reads no
// password file itself.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace gw::console {

class Operators {
 public:
  // An operator's password, in bytes of UTF-8.
  static constexpr std::size_t kMinPasswordBytes = 8;
  static constexpr std::size_t kMaxPasswordBytes = 128;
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
  // A viewer sees everything and changes nothing; nothing: no such operator.
  enum class Role { kViewer, kOperator };
  virtual std::optional<Role> RoleOf(std::string_view name) = 0;
  // Sets the operator's password (its current one was checked); false with
  // `error` when it cannot be kept.
  virtual bool SetPassword(std::string_view name, std::string_view password,
                           std::string& error) = 0;
};

}  // namespace gw::console
