#include "store/postgresql/SequenceReferences.h"

#include "store/postgresql/Schema.h"

namespace gw::pg {
namespace {

// References reserved per round trip: a batch's worth of submits.
constexpr std::int64_t kBlock = 256;

}  // namespace

std::unique_ptr<SequenceReferences> SequenceReferences::Open(Connection& db,
                                                             std::int64_t highest_stored,
                                                             std::string& error) {
  const std::string sequence = table::kReferenceSequence;
  // Raised only when behind: every gateway's nextval goes on from there.
  Result r = db.Run("SELECT setval('" + sequence + "', $1) FROM " + sequence +
                        " WHERE (CASE WHEN is_called THEN last_value ELSE 0 END) < $1",
                    Params().Int(highest_stored));
  if (!r.ok()) {
    error = db.LastError();
    return nullptr;
  }
  return std::unique_ptr<SequenceReferences>(new SequenceReferences(db));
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
    for (int i = 0; i < r.Rows(); ++i) reserved_.push_back(r.Int(i, 0));
    if (reserved_.empty()) return std::nullopt;
  }
  const std::int64_t next = reserved_.front();
  reserved_.pop_front();
  return next;
}

}  // namespace gw::pg
