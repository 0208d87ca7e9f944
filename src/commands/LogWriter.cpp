#include "LogWriter.h"

#include <cstring>

#include "ownfile.h"

namespace commands {

namespace {
constexpr char kLineEnd[] = "\r\n";
}  // namespace

// Appending: created when missing (mode 0666 less the umask), never
// truncated, and every write goes to the current end of the file. Binary,
// since the LF to CR LF rule is applied here on every platform. A name that
// is no regular file or a refused link counts as a log that cannot be
// opened.
LogWriter::LogWriter(const char* fileName)
    : m_file(OpenOwnFile(fileName, OwnFileUse::kAppend)), m_ok(m_file != nullptr) {}

LogWriter::~LogWriter() { Close(); }

bool LogWriter::Put(const char* bytes, std::size_t length) {
  return length == 0 || std::fwrite(bytes, 1, length, m_file) == length;
}

void LogWriter::WriteLine(const char* bytes, std::size_t length) {
  if (!m_file) return;
  bool ok = true;
  const char* end = bytes + length;
  for (const char* p = bytes; p < end;) {
    const void* lf = std::memchr(p, '\n', static_cast<std::size_t>(end - p));
    const char* stop = lf ? static_cast<const char*>(lf) : end;
    ok = Put(p, static_cast<std::size_t>(stop - p)) && ok;
    if (!lf) break;
    ok = Put(kLineEnd, sizeof kLineEnd - 1) && ok;
    p = stop + 1;
  }
  ok = Put(kLineEnd, sizeof kLineEnd - 1) && ok;
  ok = std::fflush(m_file) == 0 && ok;
  m_ok = m_ok && ok;
}

bool LogWriter::Close() {
  if (m_file) {
    m_ok = std::fclose(m_file) == 0 && m_ok;
    m_file = nullptr;
  }
  return m_ok;
}

}  // namespace commands
