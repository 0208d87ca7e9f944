// Log records composed from any column contents and any status: the record
// must stay inside its 300-byte buffer, be NUL-terminated at the length
// returned, be the full record when that fits and otherwise its longest
// start of at most 299 bytes that does not end inside a Big5 character; the
// gateway's texts (reply, reference) appear with every control byte as a
// space, the other columns as they are.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "FuzzInput.h"
#include "LogRecord.h"

namespace {

bool IsBig5Lead(char c) {
  const auto b = static_cast<unsigned char>(c);
  return b >= 0x81 && b <= 0xFE;
}

// The longest start of `full` of at most `limit` bytes that ends on a
// character boundary, found by walking from the start.
std::size_t Boundary(std::string_view full, std::size_t limit) {
  if (full.size() <= limit) return full.size();
  std::size_t pos = 0;
  for (;;) {
    std::size_t step = IsBig5Lead(full[pos]) ? 2 : 1;
    if (pos + step > limit) return pos;
    pos += step;
  }
}

// A gateway's text as the record must show it.
std::string Printable(std::string text) {
  for (char& c : text) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7F) c = ' ';
  }
  return text;
}

// Room for every column at its longest and the status at its widest.
constexpr std::size_t kFullRecordMax = 8 * fuzz::FieldReader::kFieldMax;

template <typename... Args>
std::string Format(const char* format, Args... args) {
  std::vector<char> buf(kFullRecordMax);
  int n = std::snprintf(buf.data(), buf.size(), format, args...);
  FUZZ_CHECK(n >= 0 && static_cast<std::size_t>(n) < buf.size());
  return std::string(buf.data(), static_cast<std::size_t>(n));
}

void CheckRecord(const commands::RecordBuffer& record, std::size_t length, const std::string& full) {
  FUZZ_CHECK(length <= commands::kRecordMaxBytes);
  FUZZ_CHECK(record[length] == '\0');
  FUZZ_CHECK(std::strlen(record) == length);
  FUZZ_CHECK(length == Boundary(full, commands::kRecordMaxBytes));
  FUZZ_CHECK(std::memcmp(record, full.data(), length) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::FieldReader in(data, size);
  const int status = in.Int();
  const std::string timestamp = in.Text();
  const std::string account = in.Text();
  const std::string phone = in.Text();
  const std::string reply = in.Text();
  const std::string message = in.Text();
  const std::string reference = in.Text();
  const std::string shownReply = Printable(reply);
  const std::string shownReference = Printable(reference);

  // The buffers start full of stale bytes, as a reused stack slot would.
  commands::RecordBuffer record;
  std::memset(record, 'x', sizeof record);
  commands::SendRecordFields send{timestamp.c_str(), account.c_str(), phone.c_str(),
                                  status,            reply.c_str(),   message.c_str()};
  std::size_t length = commands::ComposeSendRecord(record, send);
  CheckRecord(record, length,
              Format("%s %8s %10s %3d %s %s", send.timestamp, send.account, send.phone, send.status,
                     shownReply.c_str(), send.message));

  std::memset(record, 'x', sizeof record);
  commands::QueryRecordFields query{timestamp.c_str(), account.c_str(), phone.c_str(), reference.c_str(),
                                    status,            reply.c_str(),   message.c_str()};
  length = commands::ComposeQueryRecord(record, query);
  CheckRecord(record, length,
              Format("%s %8s %10s %s %3d %s %s", query.timestamp, query.account, query.phone,
                     shownReference.c_str(), query.status, shownReply.c_str(), query.message));

  // The cut on its own, over the raw input and any limit.
  const char* bytes = reinterpret_cast<const char*>(data);
  for (std::size_t limit : {std::size_t{0}, std::size_t{1}, size / 2, commands::kRecordMaxBytes}) {
    std::size_t kept = commands::WholeBig5Prefix(bytes, size, limit);
    FUZZ_CHECK(kept == Boundary(std::string_view(bytes, size), limit));
  }
  return 0;
}
