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
  static_assert(kMinPasswordBytes == kOperatorPasswordMinBytes &&
                kMaxPasswordBytes == kOperatorPasswordMaxBytes);
  // The operators of the data directory `dir`.
  explicit ConsoleOperators(const std::filesystem::path& dir) : accounts_(OperatorsFile(dir)) {}
  // The operators `source` keeps (a PostgreSQL store's).
  explicit ConsoleOperators(std::unique_ptr<AccountsSource> source)
      : accounts_(std::move(source)) {}
  // False when out of memory (no hash for unknown names could be made).
  bool ok() const { return accounts_.ok(); }

  std::optional<std::string> Check(std::string_view name, std::string_view password,
                                   std::string* verified_hash) override {
    return accounts_.Check(name, password, verified_hash);
  }
  std::string HashOf(std::string_view name) override { return accounts_.HashOf(name); }
  std::optional<Role> RoleOf(std::string_view name) override {
    auto role = accounts_.RoleOf(name);
    if (!role) return std::nullopt;
    return *role == OperatorRole::kViewer ? Role::kViewer : Role::kOperator;
  }
  bool SetPassword(std::string_view name, std::string_view password, std::string& error) override {
    return accounts_.SetPassword(name, password, error);
  }

 private:
  OperatorAccounts accounts_;
};

}  // namespace gw
