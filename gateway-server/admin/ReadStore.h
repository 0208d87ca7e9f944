// The message store as the administrator commands open it: a connection
// that only reads (sqlite::Connection::Mode::kReadOnly). No file is created
// (a missing store is an error of the caller's to tell), no schema is
// written, and each wait for another connection's lock is short and bounded,
// so a running gateway is never held up by it.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "store/Sqlite.h"

namespace gw::admin {

// Nothing, with `error` naming the file, when the store, its log or its
// index is no regular file, or the file holds no message store.
std::unique_ptr<sqlite::Connection> OpenReadStore(const std::filesystem::path& file,
                                                  std::string& error);

}  // namespace gw::admin
