// What phones send to the office's number (replies), as the store keeps
// them: one row each, with the message of the office's it answers when there
// is one. The store writer adds them (the report port hands them over, see
// relay/ReplyListener.h); the console and `list --replies` read them, each on
// a connection of its own. Engine-neutral: an engine implements ReplyStore
// and opens it through Store::ReplyTable (the writer's connection) and
// StoreEngine::OpenReplies (readers).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace gw {

// How the text came: Kannel's %c.
enum class ReplyCoding { kGsm = 0, kEightBit = 1, kUcs2 = 2 };

struct Reply {
  std::int64_t id = 0;           // the store's, rising with each reply
  std::string sender;            // the phone's number, as Kannel gave it
  std::string receiver;          // the office's number it was sent to
  std::int64_t received_ms = 0;  // when the gateway took it
  std::int64_t sent_ms = 0;      // the time the SMS centre gave; 0: none
  std::string text;              // UTF-8
  ReplyCoding coding = ReplyCoding::kGsm;
  std::int64_t reference = 0;  // the office's message it answers; 0: none
};

// A reply answers the newest message the office sent to its sender at most
// this long before it came.
constexpr std::int64_t kReplyLinkWindowMs = 30LL * 24 * 60 * 60 * 1000;

// The numbers a message to the phone `number` may be stored under: as
// given, and with `country_code` its national form (+CC... and 00CC... as
// 0...) and international form (0... as +CC...), as the relay sends them.
// A reply is linked, and a conversation gathered, by these.
std::vector<std::string> ReplyNumbers(std::string_view number, std::string_view country_code);

// A LIKE pattern (backslash its escape) that finds `part` anywhere in a
// text, the %, _ and \ of `part` taken as themselves: what a search for a
// part of a number or of a text is matched with.
std::string LikeContaining(std::string_view part);

// Replies newest first (by received_ms, then id). Each field narrows: the
// sender or receiver containing `number`, the text containing `text`, the
// time received in [from_ms, until_ms). A page begins after the reply
// (after_ms, after_id), the last of the page before (0: from the newest).
struct ReplyFilter {
  std::string number;
  std::string text;
  std::int64_t from_ms = 0;   // 0: no lower bound
  std::int64_t until_ms = 0;  // 0: no upper bound
  std::int64_t after_ms = 0;
  std::int64_t after_id = 0;
  int limit = 50;
};

class ReplyStore {
 public:
  virtual ~ReplyStore() = default;

  // The writer's, inside its transaction: stores `r`, linked to the newest
  // message submitted at or after `since_ms` to one of `numbers` (the
  // sender's forms the gateway may have stored it under); fills r.id and
  // r.reference.
  virtual bool Add(Reply& r, const std::vector<std::string>& numbers, std::int64_t since_ms) = 0;
  // One page of replies (filter above); `more` set when another follows.
  virtual bool Find(const ReplyFilter& filter, std::vector<Reply>& out, bool& more) = 0;
  // The replies to the office's message `reference`, oldest first.
  virtual bool Answering(std::int64_t reference, std::vector<Reply>& out) = 0;
  // The replies from any of `numbers`, oldest first, at most `limit` of the
  // newest.
  virtual bool From(const std::vector<std::string>& numbers, int limit,
                    std::vector<Reply>& out) = 0;
  // Replies received at or after `since_ms`; nothing on a read error.
  virtual std::optional<std::int64_t> CountSince(std::int64_t since_ms) = 0;

  virtual std::string LastError() const = 0;
};

}  // namespace gw
