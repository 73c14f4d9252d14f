#include "zel_market_escrow_lab/unified_digest.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "zel_market_escrow_lab/failures.h"

namespace zel {
namespace {

Bytes slice(const Bytes& bytes, std::size_t from, std::size_t length) {
  return Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(from),
               bytes.begin() + static_cast<std::ptrdiff_t>(from + length));
}

Bytes hashBytes(const Hash32& hash) {
  return Bytes(hash.begin(), hash.end());
}

struct DigestCase {
  Transaction tx;
  std::uint32_t index = 0;
  Bytes scriptCode;
  std::vector<std::uint64_t> amounts;
  std::vector<Bytes> scripts;

  Bytes preimage() const { return escrowDigestPreimage(tx, index, scriptCode, amounts, scripts); }
  Hash32 digest() const { return escrowDigest(tx, index, scriptCode, amounts, scripts); }
};

// One input spending 0 satoshis, one output: the smallest shape the layout must still frame.
DigestCase single(std::size_t scriptCodeLength) {
  DigestCase c;
  c.tx.version = littleEndianBytes32(2);
  c.tx.lockTime = littleEndianBytes32(0x01020304);
  c.tx.inputs.resize(1);
  std::string id;
  for (int i = 0; i < 32; ++i) id += hexEncode(Bytes{static_cast<std::uint8_t>(i)});
  EXPECT_TRUE(c.tx.inputs[0].setPreviousId(id));
  c.tx.inputs[0].previousIndex = 5;
  c.tx.inputs[0].sequence = littleEndianBytes32(0xfffffffd);
  c.tx.outputs.push_back({4000, Bytes(22, 0x00)});
  c.scriptCode = Bytes(scriptCodeLength, 0x52);
  c.amounts = {0};
  c.scripts = {Bytes(34, 0x20)};
  return c;
}

DigestCase escrowSpend() {
  DigestCase c = single(105);
  c.tx.inputs.push_back(c.tx.inputs[0]);
  c.tx.inputs[1].previousIndex = 6;
  c.tx.outputs.push_back({9000, Bytes(25, 0x76)});
  c.amounts = {150000, 70000};
  c.scripts = {Bytes(34, 0x20), Bytes(34, 0x21)};
  c.index = 1;
  return c;
}

TEST(UnifiedDigest, PreimageFollowsTheFixedLayout) {
  for (const std::size_t codeLength : {105u, 25u}) {
    SCOPED_TRACE(codeLength);
    const DigestCase c = single(codeLength);
    const Bytes p = c.preimage();
    ASSERT_EQ(p.size(), codeLength == 105 ? 346u : 266u);

    const Bytes tag = hashBytes(sha256(asBytes("UnifiedSighash")));
    EXPECT_EQ(slice(p, 0, 32), tag);
    EXPECT_EQ(slice(p, 32, 32), tag);
    EXPECT_EQ(slice(p, 64, 10),
              (Bytes{0x00, 0x21, 0x02, 0x00, 0x00, 0x00, 0x04, 0x03, 0x02, 0x01}));
    EXPECT_EQ(p[74], 0x00);

    // The display-order id 00 01 .. 1f is committed as serialised: 1f .. 00, then the index.
    Bytes outpoint;
    for (int i = 31; i >= 0; --i) outpoint.push_back(static_cast<std::uint8_t>(i));
    outpoint.insert(outpoint.end(), {0x05, 0x00, 0x00, 0x00});
    EXPECT_EQ(slice(p, 75, 32), hashBytes(sha256(outpoint)));
    EXPECT_EQ(slice(p, 107, 32), hashBytes(sha256(Bytes(8, 0x00))));
    Bytes scripts{34};
    scripts.insert(scripts.end(), 34, 0x20);
    EXPECT_EQ(slice(p, 139, 32), hashBytes(sha256(scripts)));
    EXPECT_EQ(slice(p, 171, 32), hashBytes(sha256(Bytes{0xfd, 0xff, 0xff, 0xff})));
    const Bytes raw = c.tx.serialize();  // outputs sit between the output count and lock time
    EXPECT_EQ(slice(p, 203, 32), hashBytes(sha256(slice(raw, 4 + 1 + 41 + 1, 8 + 1 + 22))));
    EXPECT_EQ(slice(p, 235, 5), (Bytes{0x01, 0x00, 0x00, 0x00, 0x00}));
    EXPECT_EQ(p[240], codeLength);
    EXPECT_EQ(slice(p, 241, codeLength), c.scriptCode);
    EXPECT_EQ(c.digest(), sha256(p));
  }

  // Two inputs at index 1, where the byte order of amounts and index shows: 150000 and 70000.
  const Bytes spend = escrowSpend().preimage();
  ASSERT_EQ(spend.size(), 346u);
  EXPECT_EQ(
      slice(spend, 107, 32),
      hashBytes(sha256(Bytes{0xf0, 0x49, 0x02, 0, 0, 0, 0, 0, 0x70, 0x11, 0x01, 0, 0, 0, 0, 0})));
  EXPECT_EQ(slice(spend, 235, 5), (Bytes{0x01, 0x01, 0x00, 0x00, 0x00}));
}

TEST(UnifiedDigest, LongScriptCodeTakesTheThreeBytePrefix) {
  const Bytes p = single(253).preimage();
  ASSERT_EQ(p.size(), 240u + 3 + 253);
  EXPECT_EQ(slice(p, 240, 3), (Bytes{0xfd, 0xfd, 0x00}));
}

TEST(UnifiedDigest, CommitsToEveryFieldButSignatureData) {
  const Hash32 base = escrowSpend().digest();
  const std::vector<std::pair<const char*, std::function<void(DigestCase&)>>> committed = {
      {"version", [](DigestCase& c) { c.tx.version[3] = 0x80; }},
      {"lock time", [](DigestCase& c) { c.tx.lockTime[0] ^= 1; }},
      {"first previous id", [](DigestCase& c) { c.tx.inputs[0].previousHash[31] ^= 1; }},
      {"second previous index", [](DigestCase& c) { c.tx.inputs[1].previousIndex = 0; }},
      {"first sequence", [](DigestCase& c) { c.tx.inputs[0].sequence[0] ^= 1; }},
      {"first amount", [](DigestCase& c) { c.amounts[0] += 1; }},
      {"second script", [](DigestCase& c) { c.scripts[1].back() ^= 1; }},
      {"amounts swapped", [](DigestCase& c) { std::swap(c.amounts[0], c.amounts[1]); }},
      {"second output amount", [](DigestCase& c) { c.tx.outputs[1].amount -= 1; }},
      {"first output script", [](DigestCase& c) { c.tx.outputs[0].script.push_back(0x00); }},
      {"outputs swapped", [](DigestCase& c) { std::swap(c.tx.outputs[0], c.tx.outputs[1]); }},
      {"input index", [](DigestCase& c) { c.index = 0; }},
      {"script code", [](DigestCase& c) { c.scriptCode[50] ^= 1; }},
  };
  for (const auto& [name, change] : committed) {
    SCOPED_TRACE(name);
    DigestCase c = escrowSpend();
    change(c);
    EXPECT_NE(c.digest(), base);
  }

  const std::vector<std::pair<const char*, std::function<void(DigestCase&)>>> ignored = {
      {"signature script",
       [](DigestCase& c) {
         c.tx.inputs[0].signatureScript = {0x00, 0x47};
       }},
      {"witness data",
       [](DigestCase& c) {
         c.tx.witnesses = std::vector<WitnessStack>{{Bytes{}, Bytes(72, 1)}, {}};
       }},
  };
  for (const auto& [name, change] : ignored) {
    SCOPED_TRACE(name);
    DigestCase c = escrowSpend();
    change(c);
    EXPECT_EQ(c.digest(), base);
  }
}

TEST(UnifiedDigest, RefusesArgumentsThatDoNotMatchTheInputs) {
  const std::vector<std::pair<const char*, std::function<void(DigestCase&)>>> cases = {
      {"missing amount", [](DigestCase& c) { c.amounts.pop_back(); }},
      {"extra script", [](DigestCase& c) { c.scripts.push_back({}); }},
      {"index past the inputs", [](DigestCase& c) { c.index = 2; }},
  };
  for (const auto& [name, change] : cases) {
    SCOPED_TRACE(name);
    DigestCase c = escrowSpend();
    change(c);
    EXPECT_THROW(c.digest(), ArgumentFailure);
  }
}

}  // namespace
}  // namespace zel
