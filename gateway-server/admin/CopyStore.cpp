// copy-store: an office moving up from one gateway's SQLite store to a
// PostgreSQL store several gateways share. Everything the store and the
// data directory hold goes across in one transaction of the target's, so
// the target holds all of it or nothing; its references go on above the
// highest ever handed out here.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include "admin/Admin.h"
#include "common/DataDir.h"
#include "common/Log.h"
#include "login/AccountsSource.h"
#include "login/OperatorAccounts.h"
#include "store/References.h"
#include "store/StoreEngine.h"

namespace gw::admin {
namespace {

using gw::log::Fail;

// The highest reference the data directory ever handed out: the store's,
// or the file beside it, which may be ahead (reserved in blocks).
std::optional<std::int64_t> HighestHandedOut(const std::filesystem::path& dir, StoreExport& from,
                                             std::string& error) {
  auto stored = from.HighestReference();
  if (!stored) {
    error = "cannot read the highest reference: " + from.LastError();
    return std::nullopt;
  }
  References recorded;
  if (!recorded.OpenRecord(HighestReferenceFile(dir), error)) return std::nullopt;
  return std::max(*stored, recorded.recorded());
}

}  // namespace

int CopyStore(const std::filesystem::path& dir, const std::string& target) {
  std::string error;
  if (!ExistingDataDir(dir, error)) return Fail(error);
  // Held to the end: no gateway starts on the store while it is copied.
  RunLock alone(dir, RunLock::Mode::kAlone);
  if (!alone.ok()) {
    return Fail(alone.opened()
                    ? dir.string() + ": a gateway runs on this store; stop it before copy-store, "
                                     "so that nothing it accepts is left behind"
                    : (dir / kRunLockFile).string() + ": cannot open: " + std::strerror(errno));
  }
  auto from = DefaultStoreEngine(dir)->OpenExport(error);
  if (!from) return Fail(error);
  std::vector<Account> accounts, operators;
  FileAccountsSource accounts_file(AccountsFile(dir)), operators_file(OperatorsFile(dir));
  if (!accounts_file.Load(accounts, error) || !operators_file.Load(operators, error)) {
    return Fail(error);
  }
  auto engine = PostgresStoreEngine(target, error);
  auto to = engine ? engine->OpenImport(error) : nullptr;
  if (!to) return Fail(error);

  if (!from->BeginRead()) return Fail(MessageStore(dir).string() + ": " + from->LastError());
  auto highest = HighestHandedOut(dir, *from, error);
  if (!highest) return Fail(error);
  if (!to->BeginEmpty(error)) return Fail(error);
  std::map<std::string_view, std::int64_t> copied;
  for (std::string_view table : kCopiedTables) {
    bool written = true;
    bool read = from->ForEachRow(table, [&](const CopiedRow& row) {
      written = to->Add(table, row);
      ++copied[table];
      return written;
    });
    if (!read || !written) {
      const std::string why = read ? engine->Name() + ": " + to->LastError()
                                   : MessageStore(dir).string() + ": " + from->LastError();
      to->Abandon();
      return Fail("copy-store: " + std::string(table) + ": " + why + "; nothing was copied");
    }
  }
  if (!to->AddLogins(LoginList::kAccounts, accounts) ||
      !to->AddLogins(LoginList::kOperators, operators) || !to->Finish(*highest)) {
    error = to->LastError();
    to->Abandon();
    return Fail("copy-store: " + engine->Name() + ": " + error + "; nothing was copied");
  }
  from->EndRead();
  std::printf("copied %s into %s: %lld messages, %lld relay rows, %lld attempts, %lld reports, "
              "%lld audit rows, %lld replies, %zu accounts, %zu operators; references go on "
              "after %lld\n",
              MessageStore(dir).c_str(), engine->Name().c_str(),
              static_cast<long long>(copied["messages"]), static_cast<long long>(copied["relay"]),
              static_cast<long long>(copied["attempts"]), static_cast<long long>(copied["reports"]),
              static_cast<long long>(copied["audit"]),
              static_cast<long long>(copied["replies"]), accounts.size(), operators.size(),
              static_cast<long long>(*highest));
  return 0;
}

}  // namespace gw::admin
