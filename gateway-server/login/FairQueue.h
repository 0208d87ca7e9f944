// A queue whose clients take turns: the blocks of addresses with items
// waiting take turns, within a block its addresses do, and each address's
// items go in the order they came. However many items one block queues, it
// gets one turn in as many as there are blocks waiting. When the queue is
// full, the block with the most gives up its newest item to a newcomer from
// a block with fewer (and within one block, the address with the most).
#pragma once

#include <algorithm>
#include <cstddef>
#include <deque>
#include <list>
#include <optional>
#include <string>
#include <unordered_map>

namespace gw {

template <typename T>
class FairQueue {
 public:
  std::size_t size() const { return size_; }

  void Push(const std::string& block, const std::string& address, T item) {
    auto b = by_block_.find(block);
    if (b == by_block_.end()) {
      b = by_block_.emplace(block, blocks_.insert(blocks_.end(), Block{block, {}, {}, 0})).first;
    }
    Block& into = *b->second;
    auto a = into.by_address.find(address);
    if (a == into.by_address.end()) {
      a = into.by_address
              .emplace(address, into.addresses.insert(into.addresses.end(), Address{address, {}}))
              .first;
    }
    a->second->items.push_back(std::move(item));
    ++into.size;
    ++size_;
  }

  // The next item in turn that `may_go` lets go (called with each
  // address's first item, which it may change); nothing when there is
  // none. The block and the address it came from have had their turn.
  template <typename MayGo>
  std::optional<T> Pop(MayGo may_go) {
    for (auto b = blocks_.begin(); b != blocks_.end(); ++b) {
      for (auto a = b->addresses.begin(); a != b->addresses.end(); ++a) {
        if (!may_go(a->items.front())) continue;
        T item = std::move(a->items.front());
        a->items.pop_front();
        b->addresses.splice(b->addresses.end(), b->addresses, a);
        blocks_.splice(blocks_.end(), blocks_, b);
        Taken(b, a);
        return item;
      }
    }
    return std::nullopt;
  }

  std::size_t InBlock(const std::string& block) const {
    auto b = by_block_.find(block);
    return b == by_block_.end() ? 0 : b->second->size;
  }
  std::size_t FromAddress(const std::string& block, const std::string& address) const {
    auto b = by_block_.find(block);
    if (b == by_block_.end()) return 0;
    auto a = b->second->by_address.find(address);
    return a == b->second->by_address.end() ? 0 : a->second->items.size();
  }

  // Room for an item of `block` and `address`: the newest item of the block
  // with the most, taken out and returned, when that block would still hold
  // more than the newcomer's after it came; else, within the newcomer's own
  // block, that of its address with the most, on the same terms. Nothing
  // when the newcomer is the one that should not come.
  std::optional<T> MakeRoomFor(const std::string& block, const std::string& address) {
    auto largest = std::max_element(blocks_.begin(), blocks_.end(),
                                    [](const Block& x, const Block& y) { return x.size < y.size; });
    if (largest == blocks_.end()) return std::nullopt;
    auto own = by_block_.find(block);
    bool other = InBlock(block) + 1 < largest->size;
    if (!other && own == by_block_.end()) return std::nullopt;
    auto from = other ? largest : own->second;
    auto most = std::max_element(
        from->addresses.begin(), from->addresses.end(),
        [](const Address& x, const Address& y) { return x.items.size() < y.items.size(); });
    if (!other && FromAddress(block, address) + 1 >= most->items.size()) return std::nullopt;
    T item = std::move(most->items.back());
    most->items.pop_back();
    Taken(from, most);
    return item;
  }

  // The first item `match` accepts, or null; walks the whole queue.
  template <typename Match>
  T* Find(Match match) {
    for (Block& b : blocks_) {
      for (Address& a : b.addresses) {
        for (T& item : a.items) {
          if (match(item)) return &item;
        }
      }
    }
    return nullptr;
  }

  // Takes out the item Find returned.
  void Erase(const T* item) {
    for (auto b = blocks_.begin(); b != blocks_.end(); ++b) {
      for (auto a = b->addresses.begin(); a != b->addresses.end(); ++a) {
        for (auto it = a->items.begin(); it != a->items.end(); ++it) {
          if (&*it != item) continue;
          a->items.erase(it);
          Taken(b, a);
          return;
        }
      }
    }
  }

  void Clear() {
    blocks_.clear();
    by_block_.clear();
    size_ = 0;
  }

 private:
  struct Address {
    std::string key;
    std::deque<T> items;
  };
  using Addresses = std::list<Address>;
  struct Block {
    std::string key;
    Addresses addresses;  // whose turn is next first
    std::unordered_map<std::string, typename Addresses::iterator> by_address;
    std::size_t size;
  };
  using Blocks = std::list<Block>;

  // One item of `a` in `b` went: drops what is left empty.
  void Taken(typename Blocks::iterator b, typename Addresses::iterator a) {
    --b->size;
    --size_;
    if (a->items.empty()) {
      b->by_address.erase(a->key);
      b->addresses.erase(a);
    }
    if (b->addresses.empty()) {
      by_block_.erase(b->key);
      blocks_.erase(b);
    }
  }

  Blocks blocks_;  // whose turn is next first
  std::unordered_map<std::string, typename Blocks::iterator> by_block_;
  std::size_t size_ = 0;
};

}  // namespace gw
