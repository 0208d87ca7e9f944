// The administrator commands that look at or copy the message store while
// the gateway may be running: status, list and backup. Each opens a
// connection of its own that only reads (WAL mode: the gateway's writer never
// waits for it), and remove-account. Each returns the process exit code and
// prints its own messages.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "CommandLine.h"

namespace gw::admin {

// Messages by state, the relay queue and its oldest message, Kannel's last
// answer and when it came, reports waiting, the data directory and the
// store's size.
// `report_timeout_ms`: how long after its submit a message Kannel accepted
// may await its final report before it counts as overdue.
int Status(const std::filesystem::path& dir, std::int64_t report_timeout_ms);
// The stored messages that pass `filter`, newest first.
int List(const std::filesystem::path& dir, const ListFilter& filter,
         std::int64_t report_timeout_ms);
// A consistent copy of the store written to `to`, the descriptor of `file`,
// which the caller made afresh (O_EXCL: an existing file is never
// overwritten) before taking the data directory owner's identity. Its
// highest reference is raised to messages.highest's, so a store restored
// from it never hands out a reference used before the copy was taken. On
// failure `file` is removed where that is allowed.
int Backup(const std::filesystem::path& dir, int to, const std::filesystem::path& file);

// Run by root on a data directory another user owns (the service's), a
// command takes that user's identity before it touches a file, so that the
// files it makes keep the owner and modes the gateway expects (as postmap
// does). False with `error` when the switch fails; true and nothing done
// otherwise.
bool ActAsOwnerOf(const std::filesystem::path& dir, std::string& error);

}  // namespace gw::admin
