// What keeps the message store and opens the connections to it. Every part
// of the gateway opens its own through this and knows nothing of how the
// store is kept: the default engine keeps it in one SQLite file of the data
// directory, in WAL mode, so that the gateway's threads, the console and the
// administrator commands each have a connection of their own; the
// PostgreSQL engine (--store URI) keeps it in a database that several
// gateways share. Both stand behind the same interfaces (Store.h,
// RelayStore.h, ConsoleData.h, ReadOnlyStore.h).
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "store/ConsoleData.h"
#include "store/ReadOnlyStore.h"
#include "store/References.h"
#include "store/RelayStore.h"
#include "store/Replies.h"
#include "store/Store.h"
#include "store/StoreCopy.h"

namespace gw {

// The accounts a store may keep (login/AccountsSource.h).
class AccountsSource;
enum class LoginList;

class StoreEngine {
 public:
  virtual ~StoreEngine() = default;

  // The store as messages name it: the SQLite file's path, or the
  // database's URI without anything secret.
  virtual std::string Name() const = 0;

  // The gateway's writer, opened first: creates the store when missing and
  // brings an older one up to date (its tables, indexes and running totals).
  virtual std::unique_ptr<Store> OpenWriter(Sync sync, std::string& error) const = 0;
  // Where the writer `writer` (this engine's) takes its references from:
  // the file `file` beside an SQLite store; a PostgreSQL store's sequence,
  // each block recorded in `file` too. Above `highest_stored`, the store's
  // HighestReference().
  virtual std::unique_ptr<ReferenceSource> OpenReferences(Store& writer,
                                                          const std::filesystem::path& file,
                                                          std::int64_t highest_stored,
                                                          std::string& error) const = 0;
  // The gateway's query reader, opened after the writer.
  virtual std::unique_ptr<Store> OpenReader(Sync sync, std::string& error) const = 0;
  // A connection of its own to the relay table (the relay thread's, the
  // report writer's), of a store the writer opened.
  virtual std::unique_ptr<RelayStore> OpenRelay(std::string& error) const = 0;
  // The console's (read mostly; its writes wait for the lock at most
  // `busy_ms`), of a store the gateway opened. A message Kannel accepted is
  // overdue when it has had no final report within `report_timeout_ms` of
  // its submit.
  virtual std::unique_ptr<console::ConsoleData> OpenConsole(int busy_ms,
                                                            std::int64_t report_timeout_ms,
                                                            std::string& error) const = 0;
  // An administrator command's; nothing, with `error` naming the store, when
  // it cannot be read or holds no message store.
  virtual std::unique_ptr<ReadOnlyStore> OpenReadOnly(std::string& error) const = 0;
  // A reader of the replies (the console's, `list --replies`), of a store
  // the gateway opened; `read_only` changes nothing in the store (an
  // administrator's look), else its reads wait for a lock at most `busy_ms`.
  virtual std::unique_ptr<ReplyStore> OpenReplies(bool read_only, int busy_ms,
                                                  std::string& error) const = 0;
  // The dialog's accounts or the console's operators of a gateway on this
  // store: the files of the SQLite store's data directory, a PostgreSQL
  // store's tables (made when missing, so that accounts can be added
  // before the first gateway starts).
  virtual std::unique_ptr<AccountsSource> OpenLogins(LoginList list, std::string& error) const = 0;
  // The whole store to copy from (a store the gateway made), or to copy
  // into (made when the database has none); nothing, with `error`, when
  // this engine's stores are not copied that way.
  virtual std::unique_ptr<StoreExport> OpenExport(std::string& error) const;
  virtual std::unique_ptr<StoreImport> OpenImport(std::string& error) const;
};

// The store of the data directory `dir`, as the gateway keeps it.
std::shared_ptr<const StoreEngine> DefaultStoreEngine(const std::filesystem::path& dir);
// The store in the SQLite file `file` (the default engine's, for a file of
// any name).
std::shared_ptr<const StoreEngine> SqliteStoreEngine(const std::filesystem::path& file);
// The store in the PostgreSQL database of the libpq connection URI `uri`;
// nothing, with `error`, for a URI that is none or that holds a password.
std::shared_ptr<const StoreEngine> PostgresStoreEngine(const std::string& uri, std::string& error);
// False with `error` (which never holds the URI) when `uri` is no libpq
// connection URI or holds a password.
bool CheckStoreUri(const std::string& uri, std::string& error);
// The store a gateway or a command works on: the database `store` names
// (--store), else the one of the data directory `dir`.
std::shared_ptr<const StoreEngine> ChooseStoreEngine(const std::filesystem::path& dir,
                                                     const std::optional<std::string>& store,
                                                     std::string& error);

}  // namespace gw
