// The log's writer on a pipe: past a few in a row, lines the same as the one
// before are counted and told as one line, before the next different line,
// after a while when none comes, and at the stop; a writer without that
// writes every line.
#include <chrono>
#include <fcntl.h>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "common/LineWriter.h"

namespace {

using namespace std::chrono_literals;

std::string Told(std::string_view line, std::size_t count) {
  return "(" + std::string(line) + ") x" + std::to_string(count);
}

// A LineWriter on a pipe; Finish() stops it and gives what it wrote.
class Pipe {
 public:
  explicit Pipe(bool collapse, std::chrono::milliseconds every = gw::LineWriter::kRepeatsEvery) {
    EXPECT_EQ(pipe2(fds_, O_CLOEXEC), 0);
    fcntl(fds_[1], F_SETPIPE_SZ, 1 << 20);
    writer_ = std::make_unique<gw::LineWriter>(fds_[1], 1 << 20, nullptr,
                                               collapse ? Told : gw::LineWriter::Repeats(), every);
  }
  ~Pipe() {
    close(fds_[0]);
    if (fds_[1] >= 0) close(fds_[1]);
  }
  gw::LineWriter& writer() { return *writer_; }
  // The lines written so far, without waiting for more.
  std::vector<std::string> Read() {
    char buffer[1 << 16];
    fcntl(fds_[0], F_SETFL, O_NONBLOCK);
    for (ssize_t n; (n = read(fds_[0], buffer, sizeof buffer)) > 0;) text_.append(buffer, n);
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = text_.find('\n', start)) != std::string::npos; start = end + 1) {
      lines.push_back(text_.substr(start, end - start));
    }
    return lines;
  }
  std::vector<std::string> Finish() {
    writer_.reset();
    close(fds_[1]);
    fds_[1] = -1;
    return Read();
  }

 private:
  int fds_[2] = {-1, -1};
  std::unique_ptr<gw::LineWriter> writer_;
  std::string text_;
};

// `line` `n` times.
std::vector<std::string> Times(const std::string& line, std::size_t n) {
  return std::vector<std::string>(n, line);
}

std::vector<std::string> Joined(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

TEST(LineWriter, CountsLinesTheSameAsTheOneBefore) {
  constexpr std::size_t kWritten = gw::LineWriter::kSameLinesWritten;
  struct Case {
    const char* name;
    std::vector<std::string> lines;
    std::vector<std::string> written;
    bool collapse = true;
  };
  const Case cases[] = {
      {"ThenADifferentLine", Joined({Times("disk full", 58342), {"stopped"}}),
       Joined({Times("disk full", kWritten), {"(disk full) x" + std::to_string(58342 - kWritten), "stopped"}})},
      {"ToTheStop", Joined({{"a"}, Times("disk full", kWritten + 2)}),
       Joined({{"a"}, Times("disk full", kWritten), {"(disk full) x2"}})},
      {"UpToTheBoundAllWritten", Joined({Times("x", kWritten), {"y"}}), Joined({Times("x", kWritten), {"y"}})},
      {"OneMoreIsOneRepeat", Joined({Times("x", kWritten + 1), {"y"}}),
       Joined({Times("x", kWritten), {"(x) x1", "y"}})},
      {"OnlyNeighbours", {"a", "b", "a", "b"}, {"a", "b", "a", "b"}},
      {"EachRunOfItsOwn", Joined({Times("a", kWritten + 2), {"b"}, Times("a", kWritten + 1)}),
       Joined({Times("a", kWritten), {"(a) x2", "b"}, Times("a", kWritten), {"(a) x1"}})},
      {"NotAskedFor", Times("x", kWritten + 2), Times("x", kWritten + 2), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Pipe pipe(c.collapse);
    for (const auto& line : c.lines) pipe.writer().Add(line);
    EXPECT_EQ(pipe.Finish(), c.written);
  }
}

// A full disk does not end soon: its count goes out while it lasts.
TEST(LineWriter, TellsRepeatsThatGoOnWithoutADifferentLine) {
  Pipe pipe(true, 100ms);
  auto until = std::chrono::steady_clock::now() + 2s;
  std::vector<std::string> lines;
  while (lines.size() <= gw::LineWriter::kSameLinesWritten &&
         std::chrono::steady_clock::now() < until) {
    pipe.writer().Add("disk full");
    std::this_thread::sleep_for(1ms);
    lines = pipe.Read();
  }
  constexpr std::size_t kWritten = gw::LineWriter::kSameLinesWritten;
  ASSERT_GT(lines.size(), kWritten);
  EXPECT_EQ(lines[0], "disk full");
  EXPECT_EQ(lines[kWritten].rfind("(disk full) x", 0), 0u) << lines[kWritten];
  // Counted afresh after that: the stop tells the rest.
  pipe.writer().Add("disk full");
  lines = pipe.Finish();
  EXPECT_EQ(lines.back().rfind("(disk full) x", 0), 0u) << lines.back();
}

}  // namespace
