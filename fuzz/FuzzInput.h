// Splitting one fuzz input into the fields of a call, and the check that
// turns a broken invariant into a crash the fuzzer keeps.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

// Unlike assert, stays on in every build type.
#define FUZZ_CHECK(cond)                                                         \
  do {                                                                           \
    if (!(cond)) {                                                               \
      std::fprintf(stderr, "%s:%d: invariant failed: %s\n", __FILE__, __LINE__, #cond); \
      std::abort();                                                              \
    }                                                                            \
  } while (0)

namespace fuzz {

// Each field is a two-byte little-endian length (taken modulo kFieldMax)
// followed by that many bytes; a field cut short by the end of the input
// takes what is left, and a missing field is empty. kFieldMax lets a single
// field pass the 255-byte payload on its own.
class FieldReader {
 public:
  static constexpr std::size_t kFieldMax = 512;

  FieldReader(const std::uint8_t* data, std::size_t size) : m_data(data), m_size(size) {}

  std::uint8_t Byte() { return m_pos < m_size ? m_data[m_pos++] : 0; }

  int Int() {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(Byte()) << (8 * i);
    return static_cast<int>(v);
  }

  std::string_view Field() {
    std::size_t length = (Byte() | (static_cast<std::size_t>(Byte()) << 8)) % kFieldMax;
    std::size_t left = m_size - m_pos;
    if (length > left) length = left;
    std::string_view field(reinterpret_cast<const char*>(m_data + m_pos), length);
    m_pos += length;
    return field;
  }

  // A field as a C string: its bytes up to the first NUL.
  std::string Text() {
    std::string_view field = Field();
    return std::string(field.substr(0, field.find('\0')));
  }

 private:
  const std::uint8_t* m_data;
  std::size_t m_size;
  std::size_t m_pos = 0;
};

}  // namespace fuzz
