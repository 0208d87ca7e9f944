// What keeps messages from reaching Kannel, as the journal is told it: one
// line when a trouble starts, changes or ends, and while it lasts a summary
// at most once a minute; never a line per message. Only the timing is here
// (time passed in, so that it is tested without waiting); the relay words
// each line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace gw {

enum class Trouble {
  kNone,          // Kannel answers (accepted or refused a message)
  kNoPassword,    // the password file is missing, unreadable or wrong
  kLoginRefused,  // Kannel refuses the sendsms-user's login (403 Authorization failed)
  kUnreachable,   // nothing listens at the sendsms URL, or no connection can be made
  kNoAnswer,      // a connection, but no answer in time
  kFailing,       // Kannel answers with a temporary failure (5xx)
};

class TroubleLog {
 public:
  // A change is told at once, but never sooner than this after the line
  // before it: a link that flaps cannot flood the journal.
  static constexpr std::int64_t kMinGapMs = 5000;
  static constexpr std::int64_t kSummaryEveryMs = 60000;

  struct Line {
    enum class Kind { kStarted, kStill, kOver };
    Kind kind = Kind::kStarted;
    Trouble trouble = Trouble::kNone;  // for kOver: the trouble that ended
    std::string detail;                // what showed it (an answer, an error)
    std::int64_t since_ms = 0;         // when the trouble began
  };

  // What the latest attempts, or the password file, showed at `now_ms`.
  void Seen(Trouble trouble, const std::string& detail, std::int64_t now_ms);
  // The line due at `now_ms`, if any.
  std::optional<Line> Due(std::int64_t now_ms);
  // When Due may next give a line, if a trouble is under way or untold.
  std::optional<std::int64_t> NextDueMs() const;
  Trouble current() const { return current_; }

 private:
  Trouble current_ = Trouble::kNone;
  Trouble told_ = Trouble::kNone;  // what the last line said
  std::string detail_;
  std::int64_t since_ms_ = 0;
  std::optional<std::int64_t> last_line_ms_;
};

}  // namespace gw
