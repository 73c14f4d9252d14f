/*
 * Checks version 0 segwit addresses against a fixed example, a second encoder from the test
 * support code, and input that must be refused. Programs from programs() are encoded, compared and
 * decoded back to the same bytes. Refusal takes two forms: p2wshAddress returns an empty optional,
 * while segwitV0Address throws std::invalid_argument.
 */
#include "zel_market_escrow_lab/bech32.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "support/withdrawal_fixture.h"
#include "zel_market_escrow_lab/crypto.h"

namespace zel {
namespace {

// Programs whose groups of five bits reach every value and both ends.
std::vector<Bytes> programs() {
  std::vector<Bytes> out = {Bytes(20, 0x00), Bytes(32, 0x00), Bytes(20, 0xff), Bytes(32, 0xff)};
  for (int i = 0; i < 64; ++i) {
    // Even rounds give 20 bytes and odd ones 32, so the 64 rounds add 32 random programs of each
    // length.
    Bytes program(i % 2 == 0 ? 20 : 32);
    randomBytes(program);
    out.push_back(std::move(program));
  }
  return out;
}

TEST(Bech32, Bip173WitnessScriptHashExample) {
  EXPECT_EQ(p2wshAddress(test::kScriptHashScript), test::kScriptHashAddress);
  // Four hex digits are two bytes, the version and the push length; what follows is the program.
  EXPECT_EQ(segwitV0Program(kMainnetAddressPrefix, test::kScriptHashAddress),
            hexDecode(test::kScriptHashScript.substr(4)));
}

// The signer's encoder against the builders' own, written apart from it.
TEST(Bech32, AddressesEqualTheIndependentEncoder) {
  for (const Bytes& program : programs()) {
    // Some programs are random, so the trace is what identifies a failing one.
    SCOPED_TRACE(hexEncode(program));
    const std::string address = segwitV0Address(kMainnetAddressPrefix, program);
    EXPECT_EQ(address, test::segwitAddress("bc", 0, program));
    EXPECT_EQ(segwitV0Program(kMainnetAddressPrefix, address), program);
    if (program.size() == 32) {
      // 00 is version 0 and 20 is hex for a 32-byte push, so 20-byte programs are left out.
      EXPECT_EQ(p2wshAddress("0020" + hexEncode(program)), address);
    }
  }
}

TEST(Bech32, OnlyWitnessScriptHashesHaveAnEscrowAddress) {
  // 64 digits make 32 bytes, so "0020" + program would be well formed and the rows built from it
  // are near misses.
  const std::string program(64, 'a');
  const struct {
    const char* name;
    std::string script;
  } refused[] = {
      {"key hash", std::string(test::kKeyHashScript)},
      {"version 1", "5120" + program},
      {"push of 31 bytes", "001f" + program.substr(2)},
      {"one byte short", "0020" + program.substr(2)},
      {"one byte more", "0020" + program + "00"},
      {"upper-case hex", "0020" + std::string(64, 'A')},
      {"odd length", "0020" + program + "0"},
      {"empty", ""},
  };
  for (const auto& row : refused) {
    SCOPED_TRACE(row.name);
    EXPECT_FALSE(p2wshAddress(row.script).has_value());
  }
}

TEST(Bech32, EncoderRefusesWhatNoVersion0AddressHolds) {
  // Lengths on both sides of 20 and 32, plus empty and 40, the longest witness program BIP 141
  // allows.
  for (const std::size_t size : {0u, 19u, 21u, 31u, 33u, 40u}) {
    SCOPED_TRACE(size);
    EXPECT_THROW((void)segwitV0Address(kMainnetAddressPrefix, Bytes(size, 1)),
                 std::invalid_argument);
  }
  for (const std::string_view prefix : {"", "BC", "b c"}) {
    SCOPED_TRACE(prefix);
    // The 20-byte program is acceptable, which leaves the prefix as the cause of the throw.
    EXPECT_THROW((void)segwitV0Address(prefix, Bytes(20, 1)), std::invalid_argument);
  }
}

}  // namespace
}  // namespace zel
