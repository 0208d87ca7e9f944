// The default store engine: the store in one SQLite file.
#include "common/DataDir.h"
#include "login/OperatorAccounts.h"
#include "store/StoreEngine.h"
#include "store/sqlite/SqliteConsoleData.h"
#include "store/sqlite/SqliteExport.h"
#include "store/sqlite/SqliteReadOnly.h"
#include "store/sqlite/SqliteRelayStore.h"
#include "store/sqlite/SqliteReplies.h"
#include "store/sqlite/SqliteStore.h"

namespace gw {
namespace {

class SqliteEngine : public StoreEngine {
 public:
  explicit SqliteEngine(std::filesystem::path file) : file_(std::move(file)) {}

  std::string Name() const override { return file_.string(); }

  std::unique_ptr<Store> OpenWriter(Sync sync, std::string& error) const override {
    return sqlite::SqliteStore::Open(file_, sync, sqlite::SqliteStore::Mode::kCreate, error);
  }
  std::unique_ptr<ReferenceSource> OpenReferences(Store&, const std::filesystem::path& file,
                                                  std::int64_t highest_stored,
                                                  std::string& error) const override {
    auto references = std::make_unique<References>();
    if (!references->Open(file, highest_stored, error)) return nullptr;
    return references;
  }
  std::unique_ptr<Store> OpenReader(Sync sync, std::string& error) const override {
    return sqlite::SqliteStore::Open(file_, sync, sqlite::SqliteStore::Mode::kRead, error);
  }
  std::unique_ptr<RelayStore> OpenRelay(std::string& error) const override {
    return sqlite::SqliteRelayStore::Open(file_, error);
  }
  std::unique_ptr<console::ConsoleData> OpenConsole(int busy_ms, std::int64_t report_timeout_ms,
                                                    std::string& error) const override {
    return sqlite::SqliteConsoleData::Open(file_, busy_ms, report_timeout_ms, error);
  }
  std::unique_ptr<ReadOnlyStore> OpenReadOnly(std::string& error) const override {
    return sqlite::SqliteReadOnly::Open(file_, error);
  }
  std::unique_ptr<ReplyStore> OpenReplies(bool read_only, int busy_ms,
                                          std::string& error) const override {
    return sqlite::SqliteReplies::Open(file_, read_only, busy_ms, error);
  }
  std::unique_ptr<StoreExport> OpenExport(std::string& error) const override {
    return sqlite::SqliteExport::Open(file_, error);
  }
  // The files beside the store, in its data directory.
  std::unique_ptr<AccountsSource> OpenLogins(LoginList list, std::string&) const override {
    const std::filesystem::path dir = file_.parent_path();
    return std::make_unique<FileAccountsSource>(list == LoginList::kAccounts ? AccountsFile(dir)
                                                                             : OperatorsFile(dir));
  }

 private:
  std::filesystem::path file_;
};

}  // namespace

std::shared_ptr<const StoreEngine> DefaultStoreEngine(const std::filesystem::path& dir) {
  return SqliteStoreEngine(MessageStore(dir));
}

std::shared_ptr<const StoreEngine> SqliteStoreEngine(const std::filesystem::path& file) {
  return std::make_shared<SqliteEngine>(file);
}

}  // namespace gw
