// The PostgreSQL store engine: the store in a database that several
// gateways may share, named by a libpq connection URI.
#include "store/StoreEngine.h"
#include "store/postgresql/Pg.h"
#include "store/postgresql/PgAccounts.h"
#include "store/postgresql/PgConsoleData.h"
#include "store/postgresql/PgImport.h"
#include "store/postgresql/PgReadOnly.h"
#include "store/postgresql/PgRelayStore.h"
#include "store/postgresql/PgReplies.h"
#include "store/postgresql/PgStore.h"
#include "store/postgresql/SequenceReferences.h"

namespace gw {
namespace {

// Hands out the parts of a store kept in one PostgreSQL database. The URI passes CheckUri before
// an engine is made, and the Open methods then give it to the classes of gw::pg, which do the
// work. The exception is OpenReferences, which works on the connection of a writer opened earlier.
// The engine holds two strings and no connection, and its methods are const, so one engine can be
// shared.
class PgEngine : public StoreEngine {
 public:
  PgEngine(std::string uri, std::string shown) : uri_(std::move(uri)), shown_(std::move(shown)) {}

  // The form CheckUri gave for showing; a libpq URI may carry a password, so uri_ itself is not
  // returned.
  std::string Name() const override { return shown_; }

  std::unique_ptr<Store> OpenWriter(Sync sync, std::string& error) const override {
    return pg::PgStore::Open(uri_, sync, pg::PgStore::Mode::kCreate, error);
  }
  // The cast is unchecked: `writer` must come from OpenWriter, as another engine's Store here
  // would be undefined behaviour.
  std::unique_ptr<ReferenceSource> OpenReferences(Store& writer, const std::filesystem::path& file,
                                                  std::int64_t highest_stored,
                                                  std::string& error) const override {
    // The writer is this engine's: its references come in its transactions.
    return pg::SequenceReferences::Open(static_cast<pg::PgStore&>(writer).connection(),
                                        highest_stored, file, error);
  }
  std::unique_ptr<Store> OpenReader(Sync sync, std::string& error) const override {
    return pg::PgStore::Open(uri_, sync, pg::PgStore::Mode::kRead, error);
  }
  std::unique_ptr<RelayStore> OpenRelay(std::string& error) const override {
    return pg::PgRelayStore::Open(uri_, error);
  }
  // A `busy_ms` below 1 counts as 1, and it bounds whole statements as well as their lock waits.
  std::unique_ptr<console::ConsoleData> OpenConsole(int busy_ms, std::int64_t report_timeout_ms,
                                                    std::string& error) const override {
    return pg::PgConsoleData::Open(uri_, busy_ms, report_timeout_ms, error);
  }
  std::unique_ptr<ReadOnlyStore> OpenReadOnly(std::string& error) const override {
    return pg::PgReadOnly::Open(uri_, error);
  }
  std::unique_ptr<ReplyStore> OpenReplies(bool read_only, int busy_ms,
                                          std::string& error) const override {
    return pg::PgReplies::Open(uri_, read_only, busy_ms, error);
  }
  std::unique_ptr<AccountsSource> OpenLogins(LoginList list, std::string& error) const override {
    return pg::PgAccounts::Open(uri_, list, error);
  }
  std::unique_ptr<StoreImport> OpenImport(std::string& error) const override {
    return pg::PgImport::Open(uri_, error);
  }

 private:
  std::string uri_, shown_;
};

}  // namespace

// Null when the URI is turned down; on success `error` keeps its old text, so test the pointer.
std::shared_ptr<const StoreEngine> PostgresStoreEngine(const std::string& uri, std::string& error) {
  const pg::UriCheck check = pg::CheckUri(uri);
  if (!check.ok) {
    error = check.error;
    return nullptr;
  }
  return std::make_shared<PgEngine>(uri, check.shown);
}

// The same check as PostgresStoreEngine makes, so both accept the same URIs.
bool CheckStoreUri(const std::string& uri, std::string& error) {
  const pg::UriCheck check = pg::CheckUri(uri);
  if (!check.ok) error = check.error;
  return check.ok;
}

}  // namespace gw
