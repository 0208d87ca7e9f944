// Message references, handed out by the store thread, from a source its
// engine chooses (StoreEngine::OpenReferences): for the SQLite store the
// file below; for a store several gateways share, the database's own
// sequence (store/postgresql/), never handing one out twice across them.
//
// The file: the highest reference
// that may have been handed out is kept in a small file beside the store,
// written durably before any reference above it is used. References are
// reserved there in blocks, so the file is written once per block; a clean
// stop writes the exact figure back. A store lost, emptied or replaced thus
// never hands out a reference that was used before, and the store's own key
// is never the only record of it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace gw {

class ReferenceSource {
 public:
  virtual ~ReferenceSource() = default;
  // The next reference; nothing, with `error`, when none could be reserved
  // (then nothing may be handed out).
  virtual std::optional<std::int64_t> Next(std::string& error) = 0;
  // At a clean stop, after the last Next.
  virtual void Close() = 0;
};

class References : public ReferenceSource {
 public:
  // Reads the file (a missing one counts as 0) and starts above both it and
  // `highest_stored`; false with `error` when the file is unreadable or holds
  // no number.
  bool Open(const std::filesystem::path& file, std::int64_t highest_stored, std::string& error);
  // The next reference, reserving a new block first when needed; nothing,
  // with `error`, when the reservation could not be written (then nothing may
  // be handed out).
  std::optional<std::int64_t> Next(std::string& error) override;
  // Writes the highest reference actually handed out, at a clean stop.
  void Close() override;

  // The file as a record only, for references another source hands out:
  // reads it (a missing one counts as 0) and reserves nothing.
  bool OpenRecord(const std::filesystem::path& file, std::string& error);
  // What the file says.
  std::int64_t recorded() const { return reserved_; }
  // Makes the file say at least `highest`, durably; false with `error`.
  bool Record(std::int64_t highest, std::string& error);

 private:
  bool Write(std::int64_t highest, std::string& error);

  std::filesystem::path file_;
  std::int64_t last_ = 0;      // the last reference handed out
  std::int64_t reserved_ = 0;  // what the file says
};

}  // namespace gw
