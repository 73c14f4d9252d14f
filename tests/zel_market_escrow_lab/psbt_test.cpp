/*
 * Tests the PSBT parser, its map type and some small byte helpers on input built by hand. The
 * helpers assemble maps and transactions piece by piece, so a case can bend one length or field
 * and leave the rest well formed. Accepted texts must serialise to the same text, and the table of
 * refusals expects exact messages. The global operator new is replaced for the whole test program,
 * yet it records sizes just while gTracking is set, which the last test does around a parse.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "support/damaged_copies.h"
#include "zel_market_escrow_lab/escrow_signer.h"
#include "zel_market_escrow_lab/failures.h"

// Records the largest single allocation while a hostile text is parsed, so the test can show
// that no claimed length or count is reserved before its bytes exist.
namespace {
std::atomic<bool> gTracking{false};
std::atomic<std::size_t> gLargest{0};
}  // namespace

// Replaces the allocator for the whole program, so it has to stand outside any namespace. Array
// new forwards here by default and is counted too.
void* operator new(std::size_t size) {
  if (gTracking.load(std::memory_order_relaxed)) {
    std::size_t seen = gLargest.load(std::memory_order_relaxed);
    // A failed exchange loads the current maximum into seen, so the loop ends once size is stored
    // or a maximum at least as large is found.
    while (size > seen && !gLargest.compare_exchange_weak(seen, size)) {
    }
  }
  // malloc(0) may return null, but operator new must return a non-null pointer, so an empty
  // request takes one byte.
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
  std::free(p);
}
// Compilers may call the sized form, so it must release through free as well, to match the malloc
// above.
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}

namespace zel {
namespace {

Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

Bytes repeat(std::size_t count, std::uint8_t byte) {
  return Bytes(count, byte);
}

// Lowest byte first: le(1000, 4) gives e8 03 00 00. The width must be at most 8, since shifting a
// 64-bit value by 64 or more is undefined.
Bytes le(std::uint64_t value, std::size_t width) {
  Bytes out;
  for (std::size_t i = 0; i < width; ++i) out.push_back(static_cast<std::uint8_t>(value >> 8 * i));
  return out;
}

// Goes through the encoder under test, which writes the shortest form. Cases that need a longer
// form spell the bytes out instead.
Bytes varint(std::uint64_t n) {
  Bytes out;
  appendCompactSize(out, n);
  return out;
}

// entry({0x05}, {0x52}) gives 01 05 01 52: key length, key, value length, value.
Bytes entry(const Bytes& key, const Bytes& value) {
  return varint(key.size()) + key + varint(value.size()) + value;
}

// A key length of zero ends a map, so an entry cannot have an empty key.
const Bytes kEnd = {0x00};
const Bytes kMagic = {0x70, 0x73, 0x62, 0x74, 0xff};

Bytes txInput(const Bytes& script = {}) {
  return repeat(32, 0x11) + le(1, 4) + varint(script.size()) + script + le(0xfffffffd, 4);
}
Bytes txOutput(std::uint64_t sats) {
  const Bytes script = Bytes{0x00, 0x20} + repeat(32, 0x22);
  return le(sats, 8) + varint(script.size()) + script;
}
Bytes tx(std::size_t inputs, std::size_t outputs) {
  Bytes out = le(2, 4) + varint(inputs);
  for (std::size_t i = 0; i < inputs; ++i) out = out + txInput();
  out = out + varint(outputs);
  for (std::size_t i = 0; i < outputs; ++i) out = out + txOutput(1000 + i);
  return out + le(0, 4);
}

// Magic, the global map holding only the transaction, and one empty input map: a case appends
// the output map bytes it needs.
Bytes head(const Bytes& transaction = tx(1, 1)) {
  return kMagic + entry({0x00}, transaction) + kEnd + kEnd;
}

// A map of count distinct three-byte proprietary-type keys with one-byte values.
Bytes manyEntries(std::size_t count) {
  // Two counter bytes keep the keys distinct up to 65536 entries; a repeat would be refused as a
  // duplicate before the entry limit is reached.
  Bytes out;
  for (std::size_t i = 0; i < count; ++i) out = out + entry(Bytes{0xfc} + le(i, 2), {0x01});
  return out;
}

std::string b64(const Bytes& bytes) {
  return base64Encode(bytes);
}

std::string message(const std::string& text) {
  try {
    EscrowPsbt::parse(text);
  } catch (const FormatFailure& failure) {
    return failure.what();
  }
  return "parsed";
}

struct Refusal {
  const char* name;
  std::string text;
  const char* message;
};

TEST(EscrowPsbtParse, RefusesEachRuleWithItsMessage) {
  const Bytes valid = head() + kEnd;
  const Bytes witnessScriptEntry = entry({0x05}, {0x52});
  // Where a refusal happens matters as much as its message. 140001 characters are no valid base64
  // length, yet the size message is expected, so the size is checked before decoding. The bytes 11
  // 27 read as 10001 and a1 86 01 00 as 100001, each one over its limit. The 1001st entry is
  // refused after its key length alone, and the repeated key 05 before any value follows.
  const std::vector<Refusal> cases = {
      {"empty text", "", "Truncated PSBT"},
      {"four bytes", b64({0x70, 0x73, 0x62, 0x74}), "Truncated PSBT"},
      {"wrong magic", b64({0x70, 0x73, 0x62, 0x74, 0x00}), "Not a PSBT"},
      {"text over the limit", std::string(140001, 'A'), "PSBT exceeds pilot size limit"},
      {"not base64", "cHNidP8!", "PSBT is not base64"},
      {"unpadded", "cHNidP8AAA", "PSBT is not base64"},
      {"URL-safe alphabet", "-_8=", "PSBT is not base64"},
      {"empty global map", b64(kMagic + kEnd),
       "Only PSBT v0 with an unsigned transaction is supported"},
      {"version entry beside the transaction",
       b64(kMagic + entry({0x00}, tx(1, 1)) + entry({0xfb}, le(0, 4)) + kEnd + kEnd + kEnd),
       "Only PSBT v0 with an unsigned transaction is supported"},
      {"type zero with key data", b64(kMagic + entry({0x00, 0x00}, tx(1, 1)) + kEnd + kEnd + kEnd),
       "Only PSBT v0 with an unsigned transaction is supported"},
      {"value that is no transaction", b64(kMagic + entry({0x00}, {0x01}) + kEnd),
       "Malformed transaction"},
      {"two inputs", b64(head(tx(2, 1)) + kEnd + kEnd),
       "Pilot supports one escrow input and up to two payout outputs"},
      {"no outputs", b64(head(tx(1, 0))),
       "Pilot supports one escrow input and up to two payout outputs"},
      {"three outputs", b64(head(tx(1, 3)) + kEnd + kEnd + kEnd),
       "Pilot supports one escrow input and up to two payout outputs"},
      {"witness marker without witness data",
       b64(head(le(2, 4) + Bytes{0x00, 0x01} + varint(1) + txInput() + varint(1) + txOutput(5) +
                varint(0) + le(0, 4)) +
           kEnd),
       "Malformed transaction"},
      {"byte after the lock time", b64(head(tx(1, 1) + Bytes{0x00}) + kEnd),
       "Transaction must be unsigned"},
      {"input count in a longer form",
       b64(head(le(2, 4) + Bytes{0xfd, 0x01, 0x00} + txInput() + varint(1) + txOutput(5) +
                le(0, 4)) +
           kEnd),
       "Transaction must be unsigned"},
      {"signature script",
       b64(head(le(2, 4) + varint(1) + txInput({0x51}) + varint(1) + txOutput(5) + le(0, 4)) +
           kEnd),
       "Transaction must be unsigned"},
      {"252 in three bytes", b64(head() + Bytes{0xfd, 0xfc, 0x00}), "Noncanonical PSBT length"},
      {"65535 in five bytes", b64(head() + Bytes{0xfe, 0xff, 0xff, 0x00, 0x00}),
       "Noncanonical PSBT length"},
      {"nine-byte length", b64(head() + Bytes{0xff}), "Oversized PSBT length"},
      {"cut length prefix", b64(head() + Bytes{0xfd, 0x01}), "Truncated PSBT"},
      // No key bytes follow: the limits refuse before anything is taken.
      {"key of 10001 bytes", b64(head() + Bytes{0xfd, 0x11, 0x27}), "Oversized PSBT map"},
      {"1001st entry", b64(head() + manyEntries(1000) + Bytes{0x03}), "Oversized PSBT map"},
      {"value of 100001 bytes", b64(head() + Bytes{0x01, 0xfc, 0xfe, 0xa1, 0x86, 0x01, 0x00}),
       "Oversized PSBT value"},
      {"same key twice in a map",
       b64(kMagic + entry({0x00}, tx(1, 1)) + kEnd + witnessScriptEntry + Bytes{0x01, 0x05}),
       "Duplicate PSBT key"},
      {"missing output map", b64(head()), "Truncated PSBT"},
      {"cut value", b64(head() + Bytes{0x01, 0xfc, 0x05, 0x01}), "Truncated PSBT"},
      {"extra byte at the end", b64(valid + kEnd), "Trailing PSBT data"},
  };
  for (const Refusal& refusal : cases) {
    SCOPED_TRACE(refusal.name);
    EXPECT_EQ(message(refusal.text), refusal.message);
  }
}

TEST(EscrowPsbtParse, AcceptsEachLimitAndWritesTheSameText) {
  const Bytes fixed = head();
  // Fills the text to exactly 140000 characters (105000 bytes) with a value at its limit.
  const Bytes largest = entry({0xfc}, repeat(100000, 0xab));
  // Base64 turns 3 bytes into 4 characters, so 140000 characters hold 105000 bytes. The constants
  // are the final map end (1), the key length and key (2) and the value length in its three-byte
  // form (3). With 104 and 100007 bytes for the other parts, filler is 4883, which does need that
  // form.
  const std::size_t filler = 105000 - fixed.size() - largest.size() - 1 - 2 - 3;
  const Bytes atTextLimit = fixed + largest + entry({0xfd}, repeat(filler, 0xcd)) + kEnd;
  ASSERT_EQ(b64(atTextLimit).size(), 140000u);

  // The bytes 00 01 after the version mark the witness form. Its witness has two items, one empty
  // and one of three bytes.
  Bytes witnessForm = le(2, 4) + Bytes{0x00, 0x01} + varint(1) + txInput() + varint(1) +
                      txOutput(7) + varint(2) + varint(0) + varint(3) + repeat(3, 0x44) + le(9, 4);
  const struct {
    const char* name;
    Bytes bytes;
  } cases[] = {
      {"text of 140000 characters with a value of 100000 bytes", atTextLimit},
      {"key of 10000 bytes", fixed + entry(repeat(10000, 0xfc), {0x01}) + kEnd},
      {"253-byte key in three bytes", fixed + entry(repeat(253, 0xfc), {}) + kEnd},
      {"map of 1000 entries", fixed + manyEntries(1000) + kEnd},
      {"same key in the input and the output map", kMagic + entry({0x00}, tx(1, 1)) + kEnd +
                                                       entry({0x06}, {0x01}) + kEnd +
                                                       entry({0x06}, {0x01}) + kEnd},
      {"two outputs", head(tx(1, 2)) + kEnd + kEnd},
      {"unsigned transaction in the witness form", head(witnessForm) + kEnd},
  };
  for (const auto& accepted : cases) {
    SCOPED_TRACE(accepted.name);
    const std::string text = b64(accepted.bytes);
    const EscrowPsbt psbt = EscrowPsbt::parse(text);
    // Holds for the witness form too: writing that transaction anew without its witness data would
    // change the text.
    EXPECT_EQ(psbt.serialize(), text);
    EXPECT_EQ(psbt.inputMaps().size(), 1u);
    EXPECT_EQ(psbt.outputMaps().size(), psbt.transaction().outputs.size());
  }
}

TEST(EscrowPsbtParse, ExposesTheModelInReadOrder) {
  const Bytes transaction = tx(1, 2);
  // The types come in the order 05, 01, 03, 02 so that a parser sorting its keys would be noticed.
  const Bytes inputMap = entry({0x05}, {0x52, 0xae}) + entry({0x01}, le(5, 8)) +
                         entry({0x03}, le(0x21, 4)) + entry(Bytes{0x02} + repeat(33, 0x02), {});
  const Bytes bytes = kMagic + entry({0x00}, transaction) + kEnd + inputMap + kEnd +
                      entry({0xfc, 0x01}, {0x09}) + kEnd + kEnd;
  const EscrowPsbt psbt = EscrowPsbt::parse(b64(bytes));

  ASSERT_EQ(psbt.globalMap().size(), 1u);
  EXPECT_EQ(psbt.globalMap().entries()[0].key, "00");
  EXPECT_EQ(psbt.unsignedTransaction(), transaction);
  std::vector<std::string> keys;
  for (const PsbtMap::Entry& e : psbt.inputMaps()[0]) keys.push_back(e.key);
  EXPECT_EQ(keys, (std::vector<std::string>{"05", "01", "03", "02" + hex(repeat(33, 0x02))}));
  EXPECT_EQ(*psbt.inputMaps()[0].find("01"), le(5, 8));
  EXPECT_EQ(*psbt.outputMaps()[0].find("fc01"), Bytes{0x09});
  EXPECT_TRUE(psbt.outputMaps()[1].empty());
  // With 32 equal bytes the id reads the same in either byte order, so this checks the field and
  // not the reversal.
  EXPECT_EQ(psbt.transaction().inputs[0].previousId(), std::string(64, '1'));
  EXPECT_EQ(psbt.transaction().outputs[1].amount, 1001);
  EXPECT_EQ(psbt.serialize(), b64(bytes));
}

TEST(PsbtMap, ReplacesInPlaceAndAppendsNewKeys) {
  PsbtMap map;
  map.set("05", {0x01});
  map.set("01", {0x02});
  map.set("05", {0x03});
  map.set("03", {0x21, 0x00, 0x00, 0x00});
  EXPECT_EQ(_mapBytes(map), entry({0x05}, {0x03}) + entry({0x01}, {0x02}) +
                                entry({0x03}, {0x21, 0x00, 0x00, 0x00}) + kEnd);
  for (const char* bad : {"", "0", "0A", "zz"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(map.set(bad, {}), ArgumentFailure);
  }
  EXPECT_EQ(map.size(), 3u);
}

TEST(PsbtCompact, WritesTheShortestForm) {
  EXPECT_EQ(_compact(0), Bytes{0x00});
  EXPECT_EQ(_compact(252), Bytes{0xfc});
  // The first fd is the marker for two length bytes, the second the low byte of 253. 252 is the
  // last value that fits in one byte.
  EXPECT_EQ(_compact(253), (Bytes{0xfd, 0xfd, 0x00}));
  EXPECT_EQ(_compact(65535), (Bytes{0xfd, 0xff, 0xff}));
  EXPECT_EQ(_compact(65536), (Bytes{0xfe, 0x00, 0x00, 0x01, 0x00}));
  EXPECT_EQ(_compact(4294967295u), (Bytes{0xfe, 0xff, 0xff, 0xff, 0xff}));
}

TEST(ByteHelpers, HexAndShaAreLowercase) {
  EXPECT_EQ(hex(Bytes{0x00, 0xab, 0xff}), "00abff");
  EXPECT_EQ(sha(asBytes("abc")),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

// Every truncation and many single-byte changes of a small PSBT either parse to a model that
// writes the same text back or fail with a format failure; nothing else escapes.
TEST(EscrowPsbtParse, HostileBytesOnlyEverFailCleanly) {
  Bytes witnessForm = le(2, 4) + Bytes{0x00, 0x01} + varint(1) + txInput() + varint(2) +
                      txOutput(7) + txOutput(8) + varint(1) + varint(2) + Bytes{0x30, 0x01} +
                      le(0, 4);
  const Bytes inputMap = entry({0x01}, le(5, 8) + varint(2) + Bytes{0x00, 0x20}) +
                         entry({0x05}, {0x52, 0x53, 0xae}) + entry({0x03}, le(0x21, 4));
  const Bytes base = kMagic + entry({0x00}, witnessForm) + kEnd + inputMap + kEnd +
                     entry({0xfc}, {0x01}) + kEnd + kEnd;
  // Refused copies pass the check below, so the undamaged bytes have to parse, or the loop could
  // succeed without ever reaching the maps behind the transaction.
  ASSERT_NO_THROW(EscrowPsbt::parse(b64(base)));

  auto check = [](const Bytes& bytes) {
    const std::string text = b64(bytes);
    try {
      EXPECT_EQ(EscrowPsbt::parse(text).serialize(), text);
    } catch (const FormatFailure&) {
    }
  };
  check(base);
  for (const auto& [label, bytes] : test::damagedCopies(base)) {
    SCOPED_TRACE(label);
    check(bytes);
  }
}

TEST(EscrowPsbtParse, ClaimedSizesAreNeverReservedBeforeTheirBytes) {
  // Each claim is larger than the bytes behind it. In the first case a0 86 01 00 claims 100000
  // bytes with one present; that is within the limit, so the missing bytes are what refuses it.
  // Its text is 152 characters long, so an allocation above 304 bytes fails the test.
  const std::vector<std::pair<const char*, Bytes>> cases = {
      {"value length at its limit", head() + Bytes{0x01, 0xfc, 0xfe, 0xa0, 0x86, 0x01, 0x00, 0x01}},
      {"key length at its limit", head() + Bytes{0xfd, 0x10, 0x27, 0xfc}},
      {"input count of four billion",
       kMagic + entry({0x00}, le(2, 4) + Bytes{0xfe, 0xff, 0xff, 0xff, 0xff} + repeat(60, 0))},
      {"output count of 2^64 - 1",
       kMagic + entry({0x00}, le(2, 4) + varint(1) + txInput() + Bytes{0xff} + repeat(8, 0xff))},
      {"script length of 2^32",
       kMagic + entry({0x00}, le(2, 4) + varint(1) + repeat(36, 0) + Bytes{0xfe} + repeat(4, 0xff) +
                                  repeat(30, 0))},
      {"witness item count of four billion",
       kMagic + entry({0x00}, le(2, 4) + Bytes{0x00, 0x01} + varint(1) + txInput() + varint(1) +
                                  txOutput(1) + Bytes{0xfe} + repeat(4, 0xff) + le(0, 4))},
  };
  for (const auto& [name, bytes] : cases) {
    SCOPED_TRACE(name);
    const std::string text = b64(bytes);
    gLargest = 0;
    // Tracking covers the parse alone; building the text before it and the comparison after it
    // must not count. The maximum is reset first, or an earlier case would carry over into this
    // one.
    gTracking = true;
    EXPECT_THROW(EscrowPsbt::parse(text), FormatFailure);
    gTracking = false;
    // The claims run to gigabytes; what is allocated stays within a small multiple of the text.
    EXPECT_LE(gLargest.load(), 2 * text.size());
  }
}

}  // namespace
}  // namespace zel
