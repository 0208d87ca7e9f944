// The one path for every line the gateway writes while it runs: standard
// output takes the outbox lines and the relay's outcomes, standard error
// everything else. While a Logger lives, each stream is a LineWriter: the
// thread that logs never waits for the terminal, a pipe or the journal,
// lines that do not fit are dropped and counted, and on standard error a
// line written a few times in a row is counted from then on ("last line
// repeated N more times") instead of written again. Without one (start-up, the
// administrator commands, the tests of single parts) lines are written
// directly.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>

namespace gw::log {

// syslog's priorities, as the journal reads them from a "<N>" prefix.
enum class Priority { kError = 3, kWarning = 4, kInfo = 6 };

constexpr std::size_t kErrorBuffer = std::size_t{256} << 10;  // bytes of standard error held back

class LineWriters;

class Logger {
 public:
  // `output_buffer`: bytes of standard output lines held back.
  explicit Logger(std::size_t output_buffer, std::size_t error_buffer = kErrorBuffer);
  // Writes what it can within a few seconds; lines logged afterwards go
  // directly again.
  ~Logger();
  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;

 private:
  std::unique_ptr<LineWriters> writers_;
};

// "sorvane-gateway: TEXT" on standard error. When standard error is the
// journal (JOURNAL_STREAM names it), the line starts with its priority.
void Line(Priority priority, std::string_view text);
inline void Error(std::string_view text) { Line(Priority::kError, text); }
inline void Warning(std::string_view text) { Line(Priority::kWarning, text); }
inline void Info(std::string_view text) { Line(Priority::kInfo, text); }
// An error line, and the exit status of a command it ends (1).
constexpr int kExitFailure = 1;
inline int Fail(std::string_view error) {
  Error(error);
  return kExitFailure;
}

// One line on standard output, as it is.
void Output(std::string_view line);

// Whether lines that show a message's text or number are written at all
// (the setting log-messages; yes unless told). Where the logs go to the
// journal, such lines would spread what people wrote beyond the store,
// which is the record. Safe from any thread; a reload changes it.
void SetMessagesShown(bool shown);
bool MessagesShown();
// A line on standard output that shows a message's text or number: written
// as Output does while MessagesShown(), else not at all.
void MessageOutput(std::string_view line);

}  // namespace gw::log
