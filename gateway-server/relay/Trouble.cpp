/*
 * Decides when a journal line about a trouble is due. Seen records the latest state, Due compares
 * it with what was last told and gives at most one line, and NextDueMs mirrors Due's timing. A
 * trouble that comes and goes between two calls of Due gets no line of its own.
 */
#include "relay/Trouble.h"

namespace gw {

void TroubleLog::Seen(Trouble trouble, const std::string& detail, std::int64_t now_ms) {
  // A switch from one trouble to another keeps the first start, so the time covers the whole
  // outage.
  if (trouble != Trouble::kNone && current_ == Trouble::kNone) since_ms_ = now_ms;
  current_ = trouble;
  detail_ = detail;
}

std::optional<TroubleLog::Line> TroubleLog::Due(std::int64_t now_ms) {
  const bool gap_passed = !last_line_ms_ || now_ms - *last_line_ms_ >= kMinGapMs;
  std::optional<Line> line;
  if (current_ != told_ && gap_passed) {
    line = current_ == Trouble::kNone ? Line{Line::Kind::kOver, told_, detail_, since_ms_}
                                      : Line{Line::Kind::kStarted, current_, detail_, since_ms_};
    // told_ changes only along with a line, so last_line_ms_ is set whenever told_ is a trouble;
    // the dereferences below and in NextDueMs rest on this.
    told_ = current_;
  } else if (current_ != Trouble::kNone && current_ == told_ &&
             now_ms - *last_line_ms_ >= kSummaryEveryMs) {
    line = Line{Line::Kind::kStill, current_, detail_, since_ms_};
  }
  if (line) last_line_ms_ = now_ms;
  return line;
}

std::optional<std::int64_t> TroubleLog::NextDueMs() const {
  if (current_ != told_) return last_line_ms_ ? *last_line_ms_ + kMinGapMs : 0;
  if (current_ != Trouble::kNone) return *last_line_ms_ + kSummaryEveryMs;
  return std::nullopt;
}

}  // namespace gw
