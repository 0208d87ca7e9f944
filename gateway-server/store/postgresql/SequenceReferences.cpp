/*
 * Hands out message references from memory and asks the database only when the reserved block is
 * used up. Open settles the record file and the sequence before it returns an object; Next then
 * refills and pops.
 */
#include "store/postgresql/SequenceReferences.h"

#include <algorithm>

#include "store/postgresql/Schema.h"

namespace gw::pg {
namespace {

// References reserved per round trip: a batch's worth of submits.
constexpr std::int64_t kBlock = 256;

}  // namespace

std::unique_ptr<SequenceReferences> SequenceReferences::Open(Connection& db,
                                                             std::int64_t highest_stored,
                                                             const std::filesystem::path& record,
                                                             std::string& error) {
  std::unique_ptr<SequenceReferences> references(new SequenceReferences(db));
  if (!references->record_.OpenRecord(record, error)) return nullptr;
  // With 900 stored and 1024 recorded the floor is 1024, and the sequence goes on at 1025. A floor
  // of 0 raises nothing: an unused sequence reads as 0 below, so setval never gets a value under
  // the sequence's minimum of 1.
  const std::int64_t floor = std::max(highest_stored, references->record_.recorded());
  const std::string sequence = table::kReferenceSequence;
  // Raised only when behind: every gateway's nextval goes on from there.
  Result r = db.Run("SELECT setval('" + sequence + "', $1) FROM " + sequence +
                        " WHERE (CASE WHEN is_called THEN last_value ELSE 0 END) < $1",
                    Params().Int(floor));
  if (!r.ok()) {
    error = db.LastError();
    return nullptr;
  }
  return references;
}

std::optional<std::int64_t> SequenceReferences::Next(std::string& error) {
  if (reserved_.empty()) {
    static const std::string sql = std::string("SELECT nextval('") + table::kReferenceSequence +
                                   "') FROM generate_series(1, $1)";
    Result r = db_.Run(sql, Params().Int(kBlock));
    if (!r.ok()) {
      error = "message store: " + db_.LastError();
      return std::nullopt;
    }
    // The block enters reserved_ only after the record succeeds. On a failure reserved_ stays
    // empty, the next call reserves a fresh block and this one becomes a gap.
    std::int64_t highest = 0;
    for (int i = 0; i < r.Rows(); ++i) highest = std::max(highest, r.Int(i, 0));
    // Recorded before any of them is handed out.
    if (r.Rows() == 0 || !record_.Record(highest, error)) return std::nullopt;
    for (int i = 0; i < r.Rows(); ++i) reserved_.push_back(r.Int(i, 0));
  }
  const std::int64_t next = reserved_.front();
  reserved_.pop_front();
  return next;
}

}  // namespace gw::pg
