#pragma once
// The byte and text primitives every layer shares: lowercase hex, little-endian integers, UTF-8
// decoding and UTF-16 lengths. Each exists once, here, so that a rule changes in one place.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zel {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

inline ByteView asBytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

inline constexpr char kLowerHexDigits[] = "0123456789abcdef";

constexpr bool isLowerHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}
// Every character is a lowercase hex digit; true for the empty text.
[[nodiscard]] bool isLowerHex(std::string_view text);
// The value of a digit already known to be lowercase hex. Free of branches on the digit, which
// keeps the PSBT writer's key decoding fast on random hex.
constexpr std::uint8_t knownHexValue(char c) {
  return static_cast<std::uint8_t>(c <= '9' ? c - '0' : c - 'a' + 10);
}
// The value of a lowercase hex digit, or -1.
constexpr int lowerHexValue(char c) {
  return isLowerHexDigit(c) ? knownHexValue(c) : -1;
}

// Lowercase hex, two digits per byte, no prefix.
std::string hexEncode(ByteView data);
// Strict lowercase hex of even length; anything else gives nothing.
[[nodiscard]] std::optional<Bytes> hexDecode(std::string_view text);

void appendBytes(Bytes& out, ByteView bytes);
// Writes the lowest `width` bytes of value, least significant first (bytes past the eighth are
// zero), and gives the end. Inline: the PSBT writer calls it for every length it writes.
inline std::uint8_t* writeLittleEndian(std::uint8_t* out, std::uint64_t value, std::size_t width) {
  for (std::size_t i = 0; i < width; ++i) {
    *out++ = i < sizeof value ? static_cast<std::uint8_t>(value >> (8 * i)) : 0;
  }
  return out;
}
// The same, appended to out.
void appendLittleEndian(Bytes& out, std::uint64_t value, std::size_t width);
// At most eight bytes read as an unsigned little-endian number.
std::uint64_t littleEndianValue(ByteView bytes);

inline constexpr char32_t kReplacementCharacter = 0xFFFD;
constexpr bool isSurrogate(char32_t point) {
  return point >= 0xD800 && point <= 0xDFFF;
}
// Decodes one code point at text[i] and advances i. Each byte of an invalid sequence becomes
// U+FFFD on its own; surrogate code points written in three bytes are returned as they are, so
// a string built from UTF-16 halves keeps its unpaired units.
char32_t nextCodePoint(std::string_view text, std::size_t& i);
// Appends one code point as UTF-8 to any string type; a surrogate goes in the three bytes
// nextCodePoint reads back.
template <typename Out>
void appendUtf8(Out& out, char32_t point) {
  if (point < 0x80) {
    out.push_back(static_cast<char>(point));
    return;
  }
  if (point < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (point >> 6)));
  } else if (point < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (point >> 12)));
    out.push_back(static_cast<char>(0x80 | ((point >> 6) & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (point >> 18)));
    out.push_back(static_cast<char>(0x80 | ((point >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((point >> 6) & 0x3F)));
  }
  out.push_back(static_cast<char>(0x80 | (point & 0x3F)));
}
// Well-formed UTF-8 only: no overlong forms, no surrogates, nothing above U+10FFFF.
[[nodiscard]] bool isStrictUtf8(ByteView bytes);

// The UTF-16 code units of stored text, one at a time, reading it as nextCodePoint does: an
// unpaired surrogate is its one unit, each invalid byte one U+FFFD. The one reading of stored
// text as UTF-16: lengths, the canonical member order and the screens' QString use it.
class Utf16Units {
 public:
  explicit Utf16Units(std::string_view utf8) : text_(utf8) {}
  bool done() const { return pending_ == 0 && position_ >= text_.size(); }
  char16_t next() {
    if (pending_ != 0) {
      const char16_t low = pending_;
      pending_ = 0;
      return low;
    }
    const char32_t point = nextCodePoint(text_, position_);
    if (point < 0x10000) return static_cast<char16_t>(point);
    pending_ = static_cast<char16_t>(0xDC00 + ((point - 0x10000) & 0x3FF));
    return static_cast<char16_t>(0xD800 + ((point - 0x10000) >> 10));
  }

 private:
  std::string_view text_;
  std::size_t position_ = 0;
  char16_t pending_ = 0;
};
// Length of stored text in UTF-16 code units.
std::size_t utf16Length(std::string_view utf8);

}  // namespace zel
