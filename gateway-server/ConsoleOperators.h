// The console's operators (console/Operators.h) from the operators file the
// login part keeps (login/OperatorAccounts.h): what the gateway hands the
// console, which reads no password file itself.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "console/Operators.h"
#include "login/OperatorAccounts.h"

namespace gw {

class ConsoleOperators final : public console::Operators {
 public:
  // The operators of the data directory `dir`.
  explicit ConsoleOperators(const std::filesystem::path& dir) : accounts_(OperatorsFile(dir)) {}
  // False when out of memory (no hash for unknown names could be made).
  bool ok() const { return accounts_.ok(); }

  std::optional<std::string> Check(std::string_view name, std::string_view password,
                                   std::string* verified_hash) override {
    return accounts_.Check(name, password, verified_hash);
  }
  std::string HashOf(std::string_view name) override { return accounts_.HashOf(name); }

 private:
  OperatorAccounts accounts_;
};

}  // namespace gw
