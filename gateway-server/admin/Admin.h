// The administrator commands. Status, list and backup look at or copy the
// message store while the gateway may be running: each opens a connection
// of its own that only reads, so the gateway's writer never waits for it.
// The accounts commands change the dialog's accounts and the console's
// operators; a running gateway reads the files again on its own. Each
// returns the process exit code and prints its own messages.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace gw {

class AccountsSource;

// list's filters; every one given must hold.
struct ListFilter {
  std::optional<std::string> number;     // exactly this number
  std::optional<std::string> account;    // as typed (UTF-8)
  std::optional<std::string> state;      // one of the states `list` shows
  std::optional<std::int64_t> since_ms;  // accepted at or after (Unix ms)
  std::optional<int> limit;              // at most this many, newest first
  bool overdue = false;                  // accepted by Kannel, its final report overdue
  // What phones sent instead (--number: the sender or receiver containing
  // it; --since: received at or after; --limit); --account and --state do
  // not apply.
  bool replies = false;
};

// --state's name for the messages whose final report is overdue (--overdue).
constexpr const char* kOverdueState = "overdue";

namespace admin {

// Messages by state, the relay queue and its oldest message, Kannel's last
// answer and when it came, reports waiting, the data directory and the
// store's size.
// `report_timeout_ms`: how long after its submit a message Kannel accepted
// may await its final report before it counts as overdue.
// `database`: the PostgreSQL store (--store), else the data directory's.
int Status(const std::filesystem::path& dir, std::int64_t report_timeout_ms,
           const std::optional<std::string>& database = std::nullopt);
// The stored messages that pass `filter`, newest first.
int List(const std::filesystem::path& dir, const ListFilter& filter,
         std::int64_t report_timeout_ms,
         const std::optional<std::string>& database = std::nullopt);
// A consistent copy of the store written to `to`, the descriptor of `file`,
// which the caller made afresh (O_EXCL: an existing file is never
// overwritten) before taking the data directory owner's identity, and
// removes again when this fails. Its highest reference is raised to
// messages.highest's, so a store restored from it never hands out a
// reference used before the copy was taken.
int Backup(const std::filesystem::path& dir, int to, const std::filesystem::path& file);
// The backup command: `file` made afresh (run by root, reached through no
// symbolic link and made as the owner of the directory it lies in), the
// copy taken by Backup in a child process acting as the data directory's
// owner (ActAsOwnerOf), and `file` removed when that fails.
int BackupToFile(const std::filesystem::path& dir, const std::filesystem::path& file);
// backup with --store: a PostgreSQL store is copied by PostgreSQL's own
// tools; says which, and fails.
int BackupDatabase(const std::string& database);

// The accounts commands work on `accounts` or `operators`: the data
// directory's files, or a PostgreSQL store's tables (--store), whichever
// the gateway reads (StoreEngine::OpenLogins).
// add-account and add-operator: NAME (UTF-8) gets the password read from
// the terminal or standard input, added or replacing the old one.
int AddAccount(AccountsSource& accounts, const std::string& name);
// add-operator's `role` (viewer or operator) is kept; without one a new
// operator is an operator and an existing one keeps its role, so that a new
// password never changes what it may do.
int AddOperator(AccountsSource& operators, const std::string& name,
                const std::optional<std::string>& role = std::nullopt);
// remove-account and remove-operator: the running gateways end the name's
// sessions at their next request.
int RemoveAccount(AccountsSource& accounts, const std::string& name);
int RemoveOperator(AccountsSource& operators, const std::string& name);
// accounts: the dialog's account names, one a line; none is said naming
// `where`.
int PrintAccounts(AccountsSource& accounts, const std::string& where);
// operators: the console's operators, "NAME<TAB>ROLE" a line.
int PrintOperators(AccountsSource& operators);

// copy-store: the SQLite store of the data directory `dir` (messages,
// relay rows, history, running totals, minutes, audit, accounts,
// operators and the next reference) into the empty PostgreSQL store
// `target`, in one transaction. Refused while a gateway runs on `dir`, and
// for a target that holds anything.
int CopyStore(const std::filesystem::path& dir, const std::string& target);

// Run by root on a data directory another user owns (the service's), a
// command takes that user's identity before it touches a file, so that the
// files it makes keep the owner and modes the gateway expects (as postmap
// does). False with `error` when the switch fails; true and nothing done
// otherwise.
bool ActAsOwnerOf(const std::filesystem::path& dir, std::string& error);

}  // namespace admin
}  // namespace gw
