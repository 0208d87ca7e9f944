// Log records of the send log and the query log: a local timestamp and the
// columns of one answered slot, composed in a fixed buffer on the caller's
// stack (no heap on this path).
#pragma once

#include <cstddef>
#include <ctime>

namespace commands {

constexpr std::size_t kTimestampBufferSize = 80;
constexpr const char* kTimestampFormat = "%Y%m%d.%H%M%S";
constexpr std::size_t kRecordBufferSize = 300;                   // NUL included
constexpr std::size_t kRecordMaxBytes = kRecordBufferSize - 1;  // 299

using TimestampBuffer = char[kTimestampBufferSize];
using RecordBuffer = char[kRecordBufferSize];

// The current local time as "%Y%m%d.%H%M%S" (15 characters); returns the
// length written.
std::size_t TakeTimestamp(TimestampBuffer& buffer);

struct SendRecordFields {
  const char* timestamp;
  const char* account;
  const char* phone;
  int status;
  const char* reply;
  const char* message;
};

struct QueryRecordFields {
  const char* timestamp;
  const char* account;
  const char* phone;
  const char* reference;  // the send's reply text for this slot
  int status;
  const char* reply;
  const char* message;
};

// Each returns the record's length in bytes (at most 299); the record is
// NUL-terminated in the buffer. A longer record is cut after its last whole
// Big5 character within 299 bytes.
std::size_t ComposeSendRecord(RecordBuffer& record, const SendRecordFields& fields);
std::size_t ComposeQueryRecord(RecordBuffer& record, const QueryRecordFields& fields);

// The length of the longest start of bytes[0, length) of at most limit bytes
// that does not end inside a Big5 double-byte character. Walks forward from
// the start: Big5 trail bytes overlap ASCII, so no byte can be classified on
// its own looking backwards.
std::size_t WholeBig5Prefix(const char* bytes, std::size_t length, std::size_t limit);

}  // namespace commands

namespace commands_test {
// While set, timestamps use this calendar time instead of the clock (still
// converted with localtime). nullptr restores the clock.
void SetTimeSource(std::time_t (*now)());
}  // namespace commands_test
