// Message references from the store's sequence, shared by every gateway on
// the store: each reserves a block with one round trip (nextval is never
// undone, not even by a rolled back transaction), so no reference is ever
// handed out twice, across gateways and restarts alike. What a gateway
// reserved and did not use at its stop stays unused: references have gaps.
// Each gateway also records the highest it reserved in the file beside its
// data (as the SQLite store's references, store/References.h) before it
// hands out any of them, and raises the sequence above it at its start: a
// store restored from an older dump never gives that gateway's references
// out again.
#pragma once

#include <cstdint>
#include <deque>
#include <filesystem>
#include <optional>
#include <string>

#include "store/References.h"
#include "store/postgresql/Pg.h"

namespace gw::pg {

class SequenceReferences : public ReferenceSource {
 public:
  // On the writer's connection `db`, in its transactions, recording in
  // `record`. The sequence is first raised above `highest_stored` and the
  // record when it lies below (a store whose messages came without their
  // sequence, or restored from an older copy).
  static std::unique_ptr<SequenceReferences> Open(Connection& db, std::int64_t highest_stored,
                                                  const std::filesystem::path& record,
                                                  std::string& error);
  std::optional<std::int64_t> Next(std::string& error) override;
  void Close() override {}

 private:
  explicit SequenceReferences(Connection& db) : db_(db) {}

  Connection& db_;
  References record_;
  std::deque<std::int64_t> reserved_;
};

}  // namespace gw::pg
