// A search's messages as CSV for a spreadsheet: UTF-8 after a byte-order
// mark (so that a spreadsheet set to Traditional Chinese does not read it
// as Big5), CRLF line ends, fields quoted as RFC 4180 has it, the same
// words as the pages show.
#pragma once

#include <string>

#include <vector>

#include "store/ConsoleData.h"
#include "store/Replies.h"

namespace gw::console {

constexpr const char* kCsvType = "text/csv; charset=utf-8";

// The byte-order mark and the header line.
std::string CsvHead();
// One line per message of `page`, appended to `out`.
void AppendCsvRows(const Page& page, std::string& out);
// One field: quoted when it holds a comma, a quote or a line end; a text
// from outside that a spreadsheet would take for a formula (=, +, -, @)
// starts with a quote mark, so that it stays text.
// The replies' CSV: the byte-order mark and the header line, and one line
// per reply.
std::string ReplyCsvHead();
void AppendReplyCsvRows(const std::vector<Reply>& replies, std::string& out);
std::string CsvField(const std::string& text, bool from_outside = false);

}  // namespace gw::console
