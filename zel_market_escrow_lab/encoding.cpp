/*
 * Converts between raw bytes and lowercase hex, packs integers in little-endian order, and decodes
 * UTF-8. The text half rests on nextCodePoint: isStrictUtf8 calls it directly and utf16Length
 * reaches it through Utf16Units, so both split malformed text at the same places. The functions
 * keep no state between calls; a decoding position belongs to the caller.
 */
#include "zel_market_escrow_lab/encoding.h"

#include <algorithm>

namespace zel {
namespace {

bool isContinuation(unsigned char byte) {
  return (byte & 0xC0) == 0x80;
}

}  // namespace

bool isLowerHex(std::string_view text) {
  return std::all_of(text.begin(), text.end(), isLowerHexDigit);
}

std::string hexEncode(ByteView data) {
  std::string out(2 * data.size(), '\0');
  char* cursor = out.data();
  for (const std::uint8_t byte : data) {
    *cursor++ = kLowerHexDigits[byte >> 4];
    *cursor++ = kLowerHexDigits[byte & 0x0f];
  }
  return out;
}

std::optional<Bytes> hexDecode(std::string_view text) {
  if (text.size() % 2 != 0) return std::nullopt;
  Bytes out(text.size() / 2);
  for (std::size_t i = 0; i < out.size(); ++i) {
    const int high = lowerHexValue(text[2 * i]);
    const int low = lowerHexValue(text[2 * i + 1]);
    // Tested before the digits are joined, since -1 has every bit set and would corrupt the byte.
    if (high < 0 || low < 0) return std::nullopt;
    out[i] = static_cast<std::uint8_t>((high << 4) | low);
  }
  return out;
}

void appendBytes(Bytes& out, ByteView bytes) {
  out.insert(out.end(), bytes.begin(), bytes.end());
}

void appendLittleEndian(Bytes& out, std::uint64_t value, std::size_t width) {
  const std::size_t at = out.size();
  out.resize(at + width);
  // The pointer is formed after the resize, which may move the buffer; only the offset survives
  // it.
  writeLittleEndian(out.data() + at, value, width);
}

std::uint64_t littleEndianValue(ByteView bytes) {
  std::uint64_t value = 0;
  // Starts at the most significant byte, so 34 12 gives 0x12 and then 0x1234. Bytes past the
  // eighth are ignored, and an empty view gives 0.
  for (std::size_t i = std::min(bytes.size(), sizeof value); i-- > 0;) {
    value = (value << 8) | bytes[i];
  }
  return value;
}

// The caller must ensure i < text.size(), because the lead byte is read unchecked.
char32_t nextCodePoint(std::string_view text, std::size_t& i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  if (lead < 0x80) {
    ++i;
    return lead;
  }
  std::size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;  // allowed range of the second byte
  char32_t value = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    value = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    value = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;  // overlong
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    value = lead & 0x07;
    if (lead == 0xF0) low = 0x90;   // overlong
    if (lead == 0xF4) high = 0x8F;  // above U+10FFFF
  }
  // The length test comes before byte(i + 1), so a lead byte ending the text is never read past.
  if (length == 0 || text.size() - i < length || byte(i + 1) < low || byte(i + 1) > high) {
    ++i;
    return kReplacementCharacter;
  }
  for (std::size_t k = 1; k < length; ++k) {
    if (!isContinuation(byte(i + k))) {
      // Advances one byte only, so the rest is decoded afresh: E2 82 41 gives U+FFFD twice, then
      // 'A'.
      ++i;
      return kReplacementCharacter;
    }
    value = (value << 6) | (byte(i + k) & 0x3F);
  }
  i += length;
  return value;
}

bool isStrictUtf8(ByteView bytes) {
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t start = i;
    const char32_t point = nextCodePoint(text, i);
    // A replacement that took one byte stands for an invalid sequence; U+FFFD itself takes three.
    if ((point == kReplacementCharacter && i - start == 1) || isSurrogate(point)) return false;
  }
  return true;
}

std::size_t utf16Length(std::string_view utf8) {
  std::size_t length = 0;
  // A code point above U+FFFF counts twice, as done() stays false while its low surrogate is
  // pending.
  for (Utf16Units units(utf8); !units.done(); units.next()) ++length;
  return length;
}

}  // namespace zel
