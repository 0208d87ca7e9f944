// Appends records to a log file as text with CR LF line ends. The file is
// used only as a regular file (OpenOwnFile's rule), created when missing and
// never truncated; every write lands at its current end, and each record is
// flushed as soon as it is written.
#pragma once

#include <cstddef>
#include <cstdio>

namespace commands {

class LogWriter {
 public:
  explicit LogWriter(const char* fileName);
  ~LogWriter();
  LogWriter(const LogWriter&) = delete;
  LogWriter& operator=(const LogWriter&) = delete;

  // Writes the record and a line end, every LF as CR LF (the line end and
  // any LF inside the record alike), then flushes.
  void WriteLine(const char* bytes, std::size_t length);
  // Closes the file; returns whether the open, every write, every flush and
  // the close succeeded.
  bool Close();

 private:
  bool Put(const char* bytes, std::size_t length);

  std::FILE* m_file;
  bool m_ok;
};

}  // namespace commands
