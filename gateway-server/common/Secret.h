// A password as it came in a login frame. The bytes live in the object
// itself, never on the heap, and are wiped when the object goes away or is
// moved from, so no copy is left behind in freed or reused memory.
#pragma once

#include <array>
#include <cstddef>
#include <string.h>  // explicit_bzero: a wipe the compiler keeps
#include <string_view>

namespace gw {

class Secret {
 public:
  // A login frame's payload is at most 255 bytes, so a field is shorter.
  static constexpr std::size_t kMaxBytes = 255;

  Secret() = default;
  explicit Secret(std::string_view bytes) { Assign(bytes); }
  Secret(Secret&& other) noexcept { Take(other); }
  Secret& operator=(Secret&& other) noexcept {
    if (this != &other) {
      Wipe();
      Take(other);
    }
    return *this;
  }
  Secret(const Secret&) = delete;
  Secret& operator=(const Secret&) = delete;
  ~Secret() { Wipe(); }

  // Longer input is cut; callers hand in frame fields, which always fit.
  void Assign(std::string_view bytes) {
    Wipe();
    size_ = bytes.size() < kMaxBytes ? bytes.size() : kMaxBytes;
    for (std::size_t i = 0; i < size_; ++i) bytes_[i] = bytes[i];
  }
  std::string_view View() const { return {bytes_.data(), size_}; }
  std::size_t size() const { return size_; }
  void Wipe() {
    explicit_bzero(bytes_.data(), bytes_.size());
    size_ = 0;
  }

 private:
  void Take(Secret& other) {
    Assign(other.View());
    other.Wipe();
  }

  std::array<char, kMaxBytes> bytes_{};
  std::size_t size_ = 0;
};

}  // namespace gw
