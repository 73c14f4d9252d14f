#include "zel_market_escrow_lab/encoding.h"

#include <gtest/gtest.h>

#include <limits>

namespace zel {
namespace {

TEST(Encoding, StrictUtf8RefusesEveryMalformedSequence) {
  const struct {
    const char* name;
    // The NUL case passes its length explicitly, because a view built from a plain literal would
    // stop at the NUL and hold just "a".
    std::string_view bytes;
    bool valid;
  } cases[] = {
      {"empty", "", true},
      {"ASCII with a NUL", std::string_view("a\0b", 3), true},
      {"two, three and four bytes", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", true},
      {"U+FFFD itself", "\xEF\xBF\xBD", true},
      {"highest code point", "\xF4\x8F\xBF\xBF", true},
      {"last before the surrogates", "\xED\x9F\xBF", true},
      {"lone continuation byte", "\x80", false},
      {"overlong two bytes", "\xC0\xAF", false},
      {"overlong three bytes", "\xE0\x9F\xBF", false},
      {"overlong four bytes", "\xF0\x8F\xBF\xBF", false},
      {"high surrogate", "\xED\xA0\x80", false},
      {"low surrogate", "\xED\xBF\xBF", false},
      {"above U+10FFFF", "\xF4\x90\x80\x80", false},
      {"lead byte F5", "\xF5\x80\x80\x80", false},
      {"truncated at the end", "a\xE2\x82", false},
      {"continuation missing inside", "\xE2\x28\xA1", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(isStrictUtf8(asBytes(c.bytes)), c.valid);
  }
}

TEST(Encoding, Utf16LengthCountsInvalidBytesOneUnitEach) {
  EXPECT_EQ(utf16Length("\xF0\x9F\x98\x80"), 2u);  // one surrogate pair
  EXPECT_EQ(utf16Length("\xED\xA0\x80"), 1u);      // an unpaired half written in three bytes
  EXPECT_EQ(utf16Length("\x80\x80\x80"), 3u);      // three replacements
  EXPECT_EQ(utf16Length("\xE2\x82"), 2u);          // a truncated sequence, byte by byte
}

TEST(Encoding, Utf16UnitsKeepUnpairedHalvesAndRepairBrokenBytes) {
  const struct {
    const char* name;
    std::string_view bytes;
    std::u16string units;
  } cases[] = {
      {"ASCII", "ab", u"ab"},
      {"a pair", "\xF0\x9F\x98\x80", {0xD83D, 0xDE00}},
      {"highest code point", "\xF4\x8F\xBF\xBF", {0xDBFF, 0xDFFF}},
      {"unpaired high half in three bytes", "\xED\xA0\xBD", {0xD83D}},
      {"unpaired low half after a letter", "a\xED\xB0\x80", {u'a', 0xDC00}},
      {"U+FFFD itself", "\xEF\xBF\xBD", {0xFFFD}},
      {"three stray continuation bytes", "\x80\x80\x80", {0xFFFD, 0xFFFD, 0xFFFD}},
      {"a truncated sequence", "\xE2\x82", {0xFFFD, 0xFFFD}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::u16string units;
    for (Utf16Units reader(c.bytes); !reader.done();) units.push_back(reader.next());
    EXPECT_EQ(units, c.units);
    EXPECT_EQ(utf16Length(c.bytes), c.units.size());
  }
}

TEST(Encoding, AppendUtf8WritesWhatNextCodePointReads) {
  const char32_t points[] = {0x41,   0x7F,   0x80,   0x7FF,  0x800,   0xD800,
                             0xDBFF, 0xDC00, 0xDFFF, 0xFFFD, 0x10000, 0x10FFFF};
  for (const char32_t point : points) {
    SCOPED_TRACE(static_cast<unsigned>(point));
    std::string text;
    appendUtf8(text, point);
    std::size_t at = 0;
    EXPECT_EQ(nextCodePoint(text, at), point);
    EXPECT_EQ(at, text.size());
    EXPECT_EQ(isStrictUtf8(asBytes(text)), !isSurrogate(point));
  }
}

TEST(Encoding, HexAndLittleEndian) {
  const Bytes bytes = {0x00, 0x0f, 0xa5, 0xff};
  EXPECT_EQ(hexEncode(bytes), "000fa5ff");
  EXPECT_EQ(hexDecode("000fa5ff"), bytes);
  // Refused in turn: an odd number of digits, an uppercase digit, a letter past f, a leading space
  // and a trailing newline.
  for (const char* refused : {"0", "0F", "0g", " 00", "00\n"}) {
    SCOPED_TRACE(refused);
    EXPECT_FALSE(hexDecode(refused).has_value());
  }
  EXPECT_TRUE(isLowerHex("0123456789abcdef"));
  EXPECT_FALSE(isLowerHex("0123456789abcdeF"));
  EXPECT_FALSE(isLowerHex("0x00"));

  Bytes out;
  // Ten bytes are wider than the 64-bit value, so two zero bytes follow its eight; reading back
  // takes the first eight alone.
  appendLittleEndian(out, 0x0102030405060708, 10);
  EXPECT_EQ(out, (Bytes{0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01, 0x00, 0x00}));
  EXPECT_EQ(littleEndianValue(ByteView(out).first(8)), 0x0102030405060708u);
  EXPECT_EQ(littleEndianValue(Bytes{0xfd, 0xff}), 0xfffdu);
  const Bytes all(8, 0xff);
  EXPECT_EQ(littleEndianValue(all), std::numeric_limits<std::uint64_t>::max());
}

}  // namespace
}  // namespace zel
