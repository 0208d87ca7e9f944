#include "common/Log.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "common/DataDir.h"
#include "common/LineWriter.h"

namespace gw::log {
namespace {

constexpr std::string_view kProgram = "sorvane-gateway: ";

// True when `fd` is the stream JOURNAL_STREAM ("DEVICE:INODE") names: the
// journal then reads a priority from each line's "<N>" prefix.
bool IsJournal(int fd) {
  const char* stream = std::getenv("JOURNAL_STREAM");
  if (!stream) return false;
  unsigned long long device = 0, inode = 0;
  if (std::sscanf(stream, "%llu:%llu", &device, &inode) != 2) return false;
  struct stat st {};
  return fstat(fd, &st) == 0 && st.st_dev == device && st.st_ino == inode;
}

std::string Prefixed(Priority priority, bool journal, std::string_view text) {
  std::string line;
  if (journal) line = "<" + std::to_string(static_cast<int>(priority)) + ">";
  line += text;
  return line;
}

// What stands for `count` more lines the same as `line`: its priority and
// the program's name, then the count.
std::string RepeatsLine(std::string_view line, std::size_t count) {
  auto program = line.find(kProgram);
  std::string told(line.substr(0, program == std::string_view::npos ? 0 : program));
  told += kProgram;
  told += "last line repeated " + std::to_string(count) + " more time" + (count == 1 ? "" : "s");
  return told;
}

}  // namespace

// What the running gateway writes through, reached by every thread. Log
// lines the same as the ones before are counted past a few, not repeated;
// the outbox lines on standard output are records and all go out.
class LineWriters {
 public:
  LineWriters(std::size_t output_buffer, std::size_t error_buffer)
      : output_journal(IsJournal(STDOUT_FILENO)),
        error_journal(IsJournal(STDERR_FILENO)),
        error(
            STDERR_FILENO, error_buffer,
            [this](std::size_t n) {
              // Carried by this writer itself: it reports once its output moves.
              error.Add(Prefixed(Priority::kWarning, error_journal,
                                 std::string(kProgram) + "standard error was not taken; " +
                                     std::to_string(n) + " log line(s) dropped so far"));
            },
            RepeatsLine),
        output(std::make_unique<LineWriter>(STDOUT_FILENO, output_buffer, [](std::size_t n) {
          Warning("standard output was not taken; " + std::to_string(n) +
                  " outbox line(s) dropped so far (the message store keeps every message)");
        })) {}

  const bool output_journal, error_journal;
  bool output_stopped = false;  // guarded by g_mutex
  LineWriter error;             // outlives `output`, whose drop report it carries
  std::unique_ptr<LineWriter> output;
};

namespace {

std::mutex g_mutex;
LineWriters* g_writers = nullptr;
std::atomic<bool> g_messages_shown{true};

void WriteDirectly(int fd, const std::string& line) { WriteAll(fd, line + "\n"); }

}  // namespace

Logger::Logger(std::size_t output_buffer, std::size_t error_buffer)
    : writers_(std::make_unique<LineWriters>(output_buffer, error_buffer)) {
  std::lock_guard lock(g_mutex);
  g_writers = writers_.get();
}

// Every other thread has ended by now; only the writers' own reports still
// come, and the output's goes to standard error while that writer lasts.
Logger::~Logger() {
  {
    std::lock_guard lock(g_mutex);
    g_writers->output_stopped = true;
  }
  writers_->output.reset();
  std::lock_guard lock(g_mutex);
  g_writers = nullptr;
}

void Line(Priority priority, std::string_view text) {
  std::string line(kProgram);
  line += text;
  {
    std::lock_guard lock(g_mutex);
    if (g_writers) {
      return g_writers->error.Add(Prefixed(priority, g_writers->error_journal, line));
    }
  }
  WriteDirectly(STDERR_FILENO, Prefixed(priority, IsJournal(STDERR_FILENO), line));
}

void Output(std::string_view line) {
  {
    std::lock_guard lock(g_mutex);
    if (g_writers && !g_writers->output_stopped) {
      return g_writers->output->Add(Prefixed(Priority::kInfo, g_writers->output_journal, line));
    }
  }
  WriteDirectly(STDOUT_FILENO,
                Prefixed(Priority::kInfo, IsJournal(STDOUT_FILENO), std::string(line)));
}

void SetMessagesShown(bool shown) { g_messages_shown.store(shown, std::memory_order_relaxed); }

bool MessagesShown() { return g_messages_shown.load(std::memory_order_relaxed); }

void MessageOutput(std::string_view line) {
  if (MessagesShown()) Output(line);
}

}  // namespace gw::log
