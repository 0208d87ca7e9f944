// The open connections of strangers (addresses that no account logged in
// from recently, see common/LoginThrottle.h) by address block
// (login/AddressBlock.h), so that at the connection limit a client that
// logged in from its address before takes a stranger's place, and a
// stranger from a block with few takes the place of the block that holds
// the most. Each step costs a logarithm of the number of connections.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>

namespace gw {

class Strangers {
 public:
  void Add(const std::string& block, std::uint64_t id) {
    Block& b = blocks_[block];
    Resize(block, b, true);
    b.ids.insert(id);
  }
  void Remove(const std::string& block, std::uint64_t id) {
    auto it = blocks_.find(block);
    if (it == blocks_.end() || it->second.ids.count(id) == 0) return;
    Resize(block, it->second, false);
    it->second.ids.erase(id);
    if (it->second.ids.empty()) blocks_.erase(it);
  }
  std::size_t InBlock(const std::string& block) const {
    auto it = blocks_.find(block);
    return it == blocks_.end() ? 0 : it->second.ids.size();
  }
  // The block holding the most strangers' connections, if any.
  std::optional<std::string> Largest() const {
    if (by_size_.empty()) return std::nullopt;
    return by_size_.rbegin()->second;
  }
  // The block's connection accepted last (ids grow with each accept).
  std::optional<std::uint64_t> NewestOf(const std::string& block) const {
    auto it = blocks_.find(block);
    if (it == blocks_.end() || it->second.ids.empty()) return std::nullopt;
    return *it->second.ids.rbegin();
  }

 private:
  struct Block {
    std::set<std::uint64_t> ids;
  };
  // Keeps `by_size_` in step with the block's count as it grows or shrinks
  // by one (called before the change, with the count as it was).
  void Resize(const std::string& key, const Block& b, bool grows) {
    std::size_t was = b.ids.size();
    if (was > 0) by_size_.erase({was, key});
    std::size_t size = grows ? was + 1 : was - 1;
    if (size > 0) by_size_.emplace(size, key);
  }

  std::unordered_map<std::string, Block> blocks_;
  std::set<std::pair<std::size_t, std::string>> by_size_;
};

}  // namespace gw
