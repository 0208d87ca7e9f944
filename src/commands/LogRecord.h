// Log records of the send log and the query log: a local timestamp and the
// columns of one answered slot, composed in a fixed buffer on the caller's
// stack (no heap on this path).
#pragma once

#include <cstddef>
#include <ctime>

namespace commands {

constexpr std::size_t kTimestampBufferSize = 80;
constexpr const char* kTimestampFormat = "%Y%m%d.%H%M%S";
constexpr std::size_t kRecordBufferSize = 300;                  // NUL included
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
// Big5 character within 299 bytes. The texts that came from the gateway (the
// reply, and the reference a send's reply gave) are written as
// MakePrintable leaves them, so that a gateway can neither start a line of
// its own in the log nor put terminal controls into it; the user's own
// message keeps its line breaks.
std::size_t ComposeSendRecord(RecordBuffer& record, const SendRecordFields& fields);
std::size_t ComposeQueryRecord(RecordBuffer& record, const QueryRecordFields& fields);

// Copies the NUL-terminated text to out, at most limit bytes and a NUL, with
// each control byte (below 0x20, and 0x7F) as a space; returns the length.
// Works on bytes: no Big5 byte of a double-byte character is a control byte
// (lead bytes are 0x81-0xFE, trail bytes 0x40-0x7E and 0xA1-0xFE).
std::size_t MakePrintable(const char* text, char* out, std::size_t limit);

// The length of the longest start of bytes[0, length) of at most limit bytes
// that does not end inside a Big5 double-byte character. Walks forward from
// the start: Big5 trail bytes overlap ASCII, so no byte can be classified on
// its own looking backwards.
std::size_t WholeBig5Prefix(const char* bytes, std::size_t length, std::size_t limit);

}  // namespace commands
