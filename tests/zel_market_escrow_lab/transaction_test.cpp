#include "zel_market_escrow_lab/transaction.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/damaged_copies.h"
#include "zel_market_escrow_lab/failures.h"

namespace zel {
namespace {

// The coinbase transaction of Bitcoin's genesis block.
constexpr const char* kGenesisCoinbase =
    "01000000010000000000000000000000000000000000000000000000000000000000000000ffffffff4d04ffff001d"
    "0104455468652054696d65732030332f4a616e2f32303039204368616e63656c6c6f72206f6e206272696e6b206f"
    "66207365636f6e64206261696c6f757420666f722062616e6b73ffffffff0100f2052a01000000434104678afdb0"
    "fe5548271967f1a67130b7105cd6a828e03909a67962e0ea1f61deb649f6bc3f4cef38c4f35504e51ec112de5c38"
    "4df7ba0b8d578a4c702b6bf11d5fac00000000";

Bytes fromHex(std::string_view text) {
  return hexDecode(text).value();
}

Transaction witnessTransaction() {
  Transaction tx;
  tx.version = littleEndianBytes32(2);
  tx.inputs.resize(2);
  EXPECT_TRUE(tx.inputs[0].setPreviousId(std::string(62, 'a') + "01"));
  tx.inputs[0].previousIndex = 1;
  tx.inputs[0].sequence = littleEndianBytes32(0xfffffffd);
  tx.inputs[1].previousIndex = 7;
  tx.outputs.push_back({-1, Bytes{0x51}});  // top bit set: kept as it was written
  tx.lockTime = littleEndianBytes32(800000);
  tx.witnesses = std::vector<WitnessStack>{{Bytes{}, Bytes(300, 0x30)}, {}};
  return tx;
}

// The witness form of tx written out by hand: marker and flag after the version, one stack per
// input before the lock time.
Bytes withWitnessStacks(const Transaction& tx, const std::vector<WitnessStack>& stacks) {
  Bytes out = tx.serializeWithoutWitness();
  Bytes witness;
  for (const WitnessStack& stack : stacks) {
    appendCompactSize(witness, stack.size());
    for (const Bytes& item : stack) {
      appendCompactSize(witness, item.size());
      appendBytes(witness, item);
    }
  }
  out.insert(out.end() - 4, witness.begin(), witness.end());
  out.insert(out.begin() + 4, {0x00, 0x01});
  return out;
}

TEST(Transaction, ReadsAndWritesAKnownTransaction) {
  const Bytes raw = fromHex(kGenesisCoinbase);
  const Transaction tx = Transaction::parse(raw);
  EXPECT_EQ(tx.txid(), "4a5e1e4baab89f3a32518a88c31bc87f618f76673e2cc77ab2127b7afdeda33b");
  EXPECT_EQ(tx.serialize(), raw);
  EXPECT_EQ(littleEndian32(tx.version), 1u);
  ASSERT_EQ(tx.inputs.size(), 1u);
  EXPECT_EQ(tx.inputs[0].previousId(), std::string(64, '0'));
  EXPECT_EQ(tx.inputs[0].previousIndex, 0xffffffffu);
  EXPECT_EQ(tx.inputs[0].signatureScript.size(), 77u);
  ASSERT_EQ(tx.outputs.size(), 1u);
  EXPECT_EQ(tx.outputs[0].amount, 5000000000);
  EXPECT_EQ(tx.outputs[0].script.size(), 67u);
  EXPECT_FALSE(tx.witnesses.has_value());
}

TEST(Transaction, WitnessFormRoundTripsAndLeavesTheIdAlone) {
  const Transaction tx = witnessTransaction();
  const Bytes raw = tx.serialize();
  EXPECT_EQ(raw[4], 0x00);
  EXPECT_EQ(raw[5], 0x01);

  const Transaction back = Transaction::parse(raw);
  EXPECT_EQ(back.serialize(), raw);
  ASSERT_TRUE(back.witnesses.has_value());
  EXPECT_EQ(*back.witnesses, *tx.witnesses);
  EXPECT_EQ(back.inputs[0].previousId(), std::string(62, 'a') + "01");
  EXPECT_EQ(back.inputs[0].previousHash[0], 0x01);  // serialised order is reversed
  EXPECT_EQ(back.outputs[0].amount, -1);

  Transaction legacy = tx;
  legacy.witnesses.reset();
  EXPECT_EQ(back.txid(), legacy.txid());
  EXPECT_EQ(Transaction::parse(legacy.serialize()).serialize(), legacy.serialize());
}

TEST(Transaction, ReadPrefixLeavesLongerFormsToTheCaller) {
  const Bytes raw = fromHex(kGenesisCoinbase);
  Bytes trailing = raw;
  trailing.push_back(0x00);
  std::size_t used = 0;
  EXPECT_EQ(Transaction::readPrefix(trailing, used).serialize(), raw);
  EXPECT_EQ(used, raw.size());

  Bytes longCount(raw.begin(), raw.begin() + 4);
  longCount.insert(longCount.end(), {0xfd, 0x01, 0x00});
  longCount.insert(longCount.end(), raw.begin() + 5, raw.end());
  EXPECT_EQ(Transaction::readPrefix(longCount, used).serialize(), raw);
  EXPECT_EQ(used, longCount.size());

  EXPECT_THROW(Transaction::parse(trailing), FormatFailure);
  EXPECT_THROW(Transaction::parse(longCount), FormatFailure);
}

// The marker promises witness data; a reader that took empty stacks would hand its caller a
// transaction that is not what the bytes claim. The prefix reader refuses it itself, so its
// callers (the PSBT and the withdrawal's parent) see the malformed transaction as such.
TEST(Transaction, ReadPrefixRefusesAWitnessMarkerWithoutWitnessData) {
  const Transaction tx = witnessTransaction();
  Transaction oneInput = tx;
  oneInput.inputs.resize(1);
  Bytes trailing = withWitnessStacks(tx, {{}, {}});
  trailing.push_back(0x00);  // the prefix reader leaves trailing bytes to its caller
  const std::vector<std::pair<std::string, Bytes>> cases = {
      {"two inputs, both stacks empty", withWitnessStacks(tx, {{}, {}})},
      {"one input, its stack empty", withWitnessStacks(oneInput, {{}})},
      {"empty stacks, then a trailing byte", trailing},
  };
  for (const auto& [name, bytes] : cases) {
    SCOPED_TRACE(name);
    std::size_t used = 0;
    try {
      (void)Transaction::readPrefix(bytes, used);
      ADD_FAILURE() << "read";
    } catch (const FormatFailure& failure) {
      EXPECT_STREQ(failure.what(), "Malformed transaction");
    }
  }

  // The same writing with one item in one stack is the transaction's own witness form.
  const Bytes withItem = withWitnessStacks(tx, {{}, {Bytes{0x51}}});
  std::size_t used = 0;
  EXPECT_EQ(Transaction::readPrefix(withItem, used).serialize(), withItem);
  EXPECT_EQ(used, withItem.size());
}

TEST(Transaction, RefusesWhatIsNotATransaction) {
  const Bytes raw = fromHex(kGenesisCoinbase);
  const Bytes witnessRaw = witnessTransaction().serialize();
  Transaction bare = witnessTransaction();
  bare.witnesses = std::vector<WitnessStack>(2);
  Bytes superfluous = bare.serializeWithoutWitness();
  superfluous.insert(superfluous.begin() + 4, {0x00, 0x01});
  superfluous.insert(superfluous.end() - 4, {0x00, 0x00});
  Bytes unknownFlag = witnessRaw;
  unknownFlag[5] = 0x02;

  std::vector<std::pair<std::string, Bytes>> cases = {
      {"witness marker without witness data", superfluous},
      {"unknown flag", unknownFlag},
      {"input count of four billion", fromHex("02000000feffffffff" + std::string(120, '0'))},
      {"output count of 2^64 - 1",
       fromHex("0200000001" + std::string(82, '0') + "ffffffffffffffffff" + std::string(40, '0'))},
      {"script length beyond the bytes", fromHex("0200000001" + std::string(72, '0') + "fd0001")},
  };
  for (auto& [label, bytes] : test::truncations(raw, 7)) {
    cases.push_back({"genesis " + label, std::move(bytes)});
  }
  for (auto& [label, bytes] : test::truncations(witnessRaw, 11)) {
    cases.push_back({"witness form " + label, std::move(bytes)});
  }
  for (const auto& [name, bytes] : cases) {
    SCOPED_TRACE(name);
    EXPECT_THROW(Transaction::parse(bytes), FormatFailure);
  }
}

// Without inputs the legacy form puts a zero where the witness marker stands, so such a
// transaction would be read back as something else: the codec neither writes nor reads one.
TEST(Transaction, HasNoFormWithoutInputs) {
  Transaction noInputs;
  noInputs.version = littleEndianBytes32(2);
  noInputs.outputs.push_back({1000, Bytes{0x51}});
  EXPECT_THROW(noInputs.serialize(), FormatFailure);
  EXPECT_THROW(noInputs.txid(), FormatFailure);
  noInputs.outputs.clear();
  EXPECT_THROW(noInputs.serialize(), FormatFailure);

  // Version, zero inputs, zero outputs, lock time: once read as a transaction without either.
  EXPECT_THROW(Transaction::parse(fromHex("020000000000"
                                          "00000000")),
               FormatFailure);
  std::size_t used = 0;
  EXPECT_THROW(Transaction::readPrefix(fromHex("020000000000"
                                               "00000000"),
                                       used),
               FormatFailure);

  // One input and no outputs still has a form of its own and reads back as written.
  Transaction noOutputs = noInputs;
  noOutputs.inputs.resize(1);
  EXPECT_EQ(Transaction::parse(noOutputs.serialize()).serialize(), noOutputs.serialize());
}

TEST(TransactionInput, PreviousIdTakesOnlyDisplayHex) {
  TransactionInput input;
  for (const std::string& bad :
       {std::string(63, 'a'), std::string(64, 'A'), std::string(66, 'a')}) {
    EXPECT_FALSE(input.setPreviousId(bad));
  }
  EXPECT_EQ(input.previousId(), std::string(64, '0'));
}

}  // namespace
}  // namespace zel
