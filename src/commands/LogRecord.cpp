#include "LogRecord.h"

#include <cstdio>

#include "CommandsTestSeams.h"
#include "codepage.h"

namespace commands {

namespace {

constexpr const char* kSendFormat = "%s %8s %10s %3d %s %s";
constexpr const char* kQueryFormat = "%s %8s %10s %s %3d %s %s";

constexpr unsigned char kFirstPrintable = 0x20;
constexpr unsigned char kDelete = 0x7F;
constexpr char kSpace = ' ';

std::time_t (*g_timeSource)() = nullptr;

std::time_t Now() { return g_timeSource ? g_timeSource() : std::time(nullptr); }

// snprintf has written at most kRecordMaxBytes of a record `wanted` bytes
// long; settle the cut on a character boundary and return the length kept.
std::size_t SettleCut(RecordBuffer& record, int wanted) {
  if (wanted < 0) {
    record[0] = '\0';
    return 0;
  }
  const auto full = static_cast<std::size_t>(wanted);
  if (full <= kRecordMaxBytes) return full;
  const std::size_t kept = WholeBig5Prefix(record, full, kRecordMaxBytes);
  record[kept] = '\0';
  return kept;
}

// A gateway's text as the record shows it, in a buffer on the caller's
// stack. More than a record's worth is never needed: the record is cut there.
class GatewayText {
 public:
  explicit GatewayText(const char* text) { MakePrintable(text, m_bytes, kRecordMaxBytes); }
  const char* c_str() const { return m_bytes; }

 private:
  RecordBuffer m_bytes;
};

}  // namespace

std::size_t MakePrintable(const char* text, char* out, std::size_t limit) {
  std::size_t n = 0;
  for (; n < limit && text[n] != '\0'; ++n) {
    const auto byte = static_cast<unsigned char>(text[n]);
    out[n] = (byte < kFirstPrintable || byte == kDelete) ? kSpace : text[n];
  }
  out[n] = '\0';
  return n;
}

std::size_t TakeTimestamp(TimestampBuffer& buffer) {
  const std::time_t now = Now();
  const std::tm* local = std::localtime(&now);
  if (!local) {
    buffer[0] = '\0';
    return 0;
  }
  return std::strftime(buffer, kTimestampBufferSize, kTimestampFormat, local);
}

std::size_t ComposeSendRecord(RecordBuffer& record, const SendRecordFields& f) {
  const GatewayText reply(f.reply);
  const int wanted = std::snprintf(record, kRecordBufferSize, kSendFormat, f.timestamp, f.account,
                                   f.phone, f.status, reply.c_str(), f.message);
  return SettleCut(record, wanted);
}

std::size_t ComposeQueryRecord(RecordBuffer& record, const QueryRecordFields& f) {
  const GatewayText reference(f.reference);
  const GatewayText reply(f.reply);
  const int wanted = std::snprintf(record, kRecordBufferSize, kQueryFormat, f.timestamp, f.account,
                                   f.phone, reference.c_str(), f.status, reply.c_str(), f.message);
  return SettleCut(record, wanted);
}

std::size_t WholeBig5Prefix(const char* bytes, std::size_t length, std::size_t limit) {
  if (length <= limit) return length;
  std::size_t pos = 0;
  while (pos < limit) {
    const std::size_t step = IsDBCSLeadByte(static_cast<unsigned char>(bytes[pos])) ? 2 : 1;
    if (pos + step > limit) break;
    pos += step;
  }
  return pos;
}

}  // namespace commands

namespace commands_test {
void SetTimeSource(std::time_t (*now)()) { commands::g_timeSource = now; }
}  // namespace commands_test
