/*
 * Checks review and signing of an escrow PSBT against a fixture that builds a 2-of-3 payout. In
 * the larger tables a case takes a fresh fixture, changes its transaction, input entries or caller
 * arguments, and runs the resulting text through parse and then review or sign. Refusals are
 * compared by exact message, which also pins the order of the checks. The signing tests parse the
 * result again to see what was written, and the last test sends damaged copies down the whole
 * path.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "support/damaged_copies.h"
#include "support/escrow_psbt_fixture.h"
#include "zel_market_escrow_lab/escrow_signer.h"
#include "zel_market_escrow_lab/failures.h"

namespace zel {
namespace {

using test::concat;
using test::EscrowPsbtFixture;
using test::littleEndianBytes;

// What the caller passes besides the PSBT.
struct ReviewArguments {
  EscrowFundingSet funding;
  std::int64_t feeLimit;
  std::string witnessScript;
};

// The fixture pays out 148000 of its 150000 satoshis, so the limit of 2000 equals its fee exactly
// and any lower limit is refused.
ReviewArguments defaults(const EscrowPsbtFixture& f) {
  return {f.fundingSet(), 2000, f.witnessScriptHex()};
}

// Gives the refusal text, or "reviewed" when there was none. A refusal while parsing shows up the
// same way, but an exception of another type passes through and fails the test.
std::string reviewMessage(const std::string& text, const ReviewArguments& a) {
  try {
    EscrowPsbt::parse(text).review(a.funding, a.feeLimit, a.witnessScript);
  } catch (const FormatFailure& failure) {
    return failure.what();
  }
  return "reviewed";
}

// Lists the keys as hex in the order the input map holds them, so the tests can see where signing
// placed an entry.
std::vector<std::string> inputKeys(const EscrowPsbt& psbt) {
  std::vector<std::string> keys;
  for (const PsbtMap::Entry& entry : psbt.inputMaps().at(0)) keys.push_back(entry.key);
  return keys;
}

std::string keyText(const Bytes& key) {
  return hexEncode(key);
}

// Added outputs copy the first one's script, and the output maps get the same count, since a PSBT
// carries one map per output. Without the second resize a changed count would fail in parsing,
// before the rule under test.
void setOutputs(EscrowPsbtFixture& f, std::vector<std::int64_t> amounts) {
  f.spend.outputs.resize(amounts.size(), f.spend.outputs.front());
  for (std::size_t i = 0; i < amounts.size(); ++i) f.spend.outputs[i].amount = amounts[i];
  f.outputMaps.resize(amounts.size());
}

// Replaces one byte of a hex text, two digits per byte. In the 105-byte witness script, byte 35 is
// the length in front of the second key and lies at characters 70 and 71; byte 103 is the OP_3
// that gives the number of keys.
std::string withByteAt(std::string hexText, std::size_t byte, const char* digits) {
  return hexText.replace(2 * byte, 2, digits);
}

Bytes strangerPublicKey() {
  const auto bytes = test::strangerKey().publicKey().bytes();
  return Bytes(bytes.begin(), bytes.end());
}

TEST(EscrowReview, SummarisesTheFundedPayoutAndChangesNothing) {
  const EscrowPsbtFixture f;
  const std::string text = f.text();
  const EscrowPsbt psbt = EscrowPsbt::parse(text);
  const EscrowReviewSummary summary = psbt.review(f.fundingSet(), 2000, f.witnessScriptHex());

  EXPECT_EQ(summary.transactionHash, f.transactionHash());
  EXPECT_NE(summary.transactionHash, f.spend.txid());
  EXPECT_EQ(summary.witnessScript, f.witnessScriptHex());
  EXPECT_EQ(summary.keys, f.publicKeys());
  EXPECT_EQ(summary.inputSats, "150000");
  EXPECT_EQ(summary.feeSats, "2000");  // exactly the limit
  ASSERT_EQ(summary.outputs.size(), 2u);
  EXPECT_EQ(summary.outputs[0].script, hexEncode(f.spend.outputs[0].script));
  EXPECT_EQ(summary.outputs[0].sats, "100000");
  EXPECT_EQ(summary.outputs[1].script, hexEncode(f.spend.outputs[1].script));
  EXPECT_EQ(summary.outputs[1].sats, "48000");
  EXPECT_EQ(psbt.serialize(), text);
}

TEST(EscrowReview, AcceptsWhatAnEscrowInputMayHold) {
  const struct {
    const char* name;
    std::function<void(EscrowPsbtFixture&, ReviewArguments&)> change;
  } cases[] = {
      {"no sighash type entry",
       [](EscrowPsbtFixture& f, ReviewArguments&) { f.removeInput({0x03}); }},
      {"derivation entries",
       [](EscrowPsbtFixture& f, ReviewArguments&) {
         f.setInput(concat({0x06}, *hexDecode(f.publicKeys()[0])), Bytes(8, 0x07));
         f.setInput({0x06}, {});
       }},
      {"another party's signature",
       [](EscrowPsbtFixture& f, ReviewArguments&) { f.addSignature(2); }},
      {"a high-S signature of another party",
       [](EscrowPsbtFixture& f, ReviewArguments&) {
         // Signatures already present may have a high S, although the signature that signing adds
         // must be low-S.
         f.setInput(f.partialSignatureKey(1), f.highSPartialSignature(1));
       }},
      {"two signatures before the other entries",
       [](EscrowPsbtFixture& f, ReviewArguments&) {
         // Inserting party 2 first and then party 1 at the front leaves the order 1, 2, then the
         // UTXO and script, so the signatures come before the entries needed to check them.
         f.input.insert(f.input.begin(), {f.partialSignatureKey(2), f.partialSignature(2)});
         f.input.insert(f.input.begin(), {f.partialSignatureKey(1), f.partialSignature(1)});
       }},
      {"fee far below the limit",
       [](EscrowPsbtFixture&, ReviewArguments& a) { a.feeLimit = 1 << 30; }},
      {"one output and no fee",
       [](EscrowPsbtFixture& f, ReviewArguments& a) {
         setOutputs(f, {150000});
         a.feeLimit = 0;
       }},
      {"output maps with entries",
       [](EscrowPsbtFixture& f, ReviewArguments&) {
         f.outputMaps[1].push_back({{0xfc, 0x01}, {0x01}});
       }},
  };
  for (const auto& accepted : cases) {
    SCOPED_TRACE(accepted.name);
    EscrowPsbtFixture f;
    // Taken before the change, so the arguments describe the untouched fixture. A case that alters
    // the deposit or script has to adjust them itself, or the mismatch becomes what it tests.
    ReviewArguments a = defaults(f);
    accepted.change(f, a);
    EXPECT_EQ(reviewMessage(f.text(), a), "reviewed");
  }
}

TEST(EscrowReview, RefusesEachRuleWithItsMessage) {
  using Change = std::function<void(EscrowPsbtFixture&, ReviewArguments&)>;
  const auto edit = [](Change change) { return change; };
  // Changes the saved script and leaves the PSBT's own entry alone. The two then differ, yet the
  // script's own message is expected, so its form is checked before the comparison. The maker is
  // captured by copy because the returned Change outlives the parameter.
  const auto scriptText = [](std::function<std::string(const EscrowPsbtFixture&)> make) {
    return Change([make](EscrowPsbtFixture& f, ReviewArguments& a) { a.witnessScript = make(f); });
  };
  const auto scriptWithKeys = [](const EscrowPsbtFixture& f, std::vector<std::size_t> order) {
    std::vector<std::string> keys;
    for (const std::size_t i : order) keys.push_back(f.publicKeys()[i]);
    return EscrowPsbtFixture::multisigScript(keys);
  };
  // Both the saved script and the PSBT's entry, so that only the script's own rule is broken.
  const auto bothScripts = [](Bytes witnessScript, EscrowPsbtFixture& f, ReviewArguments& a) {
    a.witnessScript = hexEncode(witnessScript);
    f.setInput({0x05}, witnessScript);
  };
  const Bytes offCurveKey = concat({0x02}, Bytes(32, 0x00));  // x = 0 is not on the curve

  const struct {
    const char* name;
    Change change;
    const char* message;
  } cases[] = {
      // Witness script
      {"script starting with OP_1",
       scriptText([](const auto& f) { return withByteAt(f.witnessScriptHex(), 0, "51"); }),
       "Only exact 2-of-3 native P2WSH is supported"},
      {"script ending OP_2 OP_CHECKMULTISIG",
       scriptText([](const auto& f) { return withByteAt(f.witnessScriptHex(), 103, "52"); }),
       "Only exact 2-of-3 native P2WSH is supported"},
      {"script one byte short",
       scriptText([](const auto& f) { return f.witnessScriptHex().substr(2); }),
       "Only exact 2-of-3 native P2WSH is supported"},
      {"second key slot of an uncompressed key",
       scriptText([](const auto& f) { return withByteAt(f.witnessScriptHex(), 35, "41"); }),
       "Compressed public keys required"},
      {"script key off the curve", scriptText([&](const auto& f) {
         // 02 followed by zeros sorts before any other compressed key, so the order rule still
         // holds and the curve check is left to refuse it.
         return hexEncode(EscrowPsbtFixture::multisigScript(
             {hexEncode(offCurveKey), f.publicKeys()[1], f.publicKeys()[2]}));
       }),
       "Witness script key is not a secp256k1 point"},
      {"script in uppercase hex", scriptText([](const auto& f) {
         std::string text = f.witnessScriptHex();
         // The cast matters because toupper is undefined for negative char values other than EOF.
         // The script's bytes stay the same; its spelling is what gets refused.
         for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
         return text;
       }),
       "Witness script is not lowercase hex"},
      {"keys second, first, third", edit([&](auto& f, auto& a) {
         bothScripts(scriptWithKeys(f, {1, 0, 2}), f, a);
       }),
       "Three distinct sorted keys required"},
      {"one key three times", edit([&](auto& f, auto& a) {
         // Equal neighbours count as sorted if equality is allowed, so the comparison between keys
         // has to be strict.
         bothScripts(scriptWithKeys(f, {0, 0, 0}), f, a);
       }),
       "Three distinct sorted keys required"},
      // Input keys
      {"non-witness UTXO", edit([](auto& f, auto&) { f.setInput({0x00}, {0x01}); }),
       "Unsupported or finalized input"},
      {"redeem script", edit([](auto& f, auto&) { f.setInput({0x04}, {0x00}); }),
       "Unsupported or finalized input"},
      {"final script signature", edit([](auto& f, auto&) { f.setInput({0x07}, {}); }),
       "Unsupported or finalized input"},
      {"final script witness", edit([](auto& f, auto&) { f.setInput({0x08}, {0x00}); }),
       "Unsupported or finalized input"},
      {"proprietary entry", edit([](auto& f, auto&) {
         f.setInput({0xfc, 0x00}, {0x00});
       }),
       "Unsupported or finalized input"},
      {"witness UTXO key with data", edit([](auto& f, auto&) {
         // A key is a type byte and optional key data. Type 01 takes no data, so 01 00 is a
         // malformed key and not a second UTXO.
         f.setInput({0x01, 0x00}, {});
       }),
       "Malformed PSBT input key"},
      {"sighash key with data", edit([](auto& f, auto&) {
         f.setInput({0x03, 0x21}, {});
       }),
       "Malformed PSBT input key"},
      {"witness script key with data", edit([](auto& f, auto&) {
         f.setInput({0x05, 0x05}, {});
       }),
       "Malformed PSBT input key"},
      // A broken signature of a real party comes first: signers are known before any verifying.
      {"signature of a key outside the script", edit([](auto& f, auto&) {
         f.setInput(f.partialSignatureKey(0), {0x21});
         f.setInput(concat({0x02}, strangerPublicKey()), {0x21});
       }),
       "Unknown partial signer"},
      {"signature key of 32 bytes", edit([](auto& f, auto&) {
         Bytes key = f.partialSignatureKey(0);
         key.pop_back();
         f.setInput(key, f.partialSignature(0));
       }),
       "Unknown partial signer"},
      // Witness script entry and sighash type
      {"no witness script entry", edit([](auto& f, auto&) { f.removeInput({0x05}); }),
       "Witness script differs from saved escrow"},
      {"witness script of another escrow", edit([](auto& f, auto&) {
         Bytes other = f.witnessScript();
         // Byte 50 lies within the second key (bytes 36 to 68), so the lengths and opcodes stay
         // right and the entry differs from the saved script by one bit.
         other[50] ^= 0x01;
         f.setInput({0x05}, other);
       }),
       "Witness script differs from saved escrow"},
      {"sighash ALL", edit([](auto& f, auto&) { f.setInput({0x03}, littleEndianBytes(1, 4)); }),
       "Only ALL|UNIFIED signing is allowed"},
      {"sighash in three bytes", edit([](auto& f, auto&) {
         // The value 21 is right, but the entry has to be exactly four bytes wide.
         f.setInput({0x03}, {0x21, 0x00, 0x00});
       }),
       "Only ALL|UNIFIED signing is allowed"},
      // Witness UTXO
      {"no witness UTXO", edit([](auto& f, auto&) { f.removeInput({0x01}); }), "Truncated PSBT"},
      {"witness UTXO of seven bytes",
       edit([](auto& f, auto&) { f.setInput({0x01}, Bytes(7, 0x00)); }), "Truncated PSBT"},
      {"witness UTXO script cut short", edit([](auto& f, auto&) {
         Bytes utxo = f.witnessUtxo(f.depositSats);
         utxo.pop_back();
         f.setInput({0x01}, utxo);
       }),
       "Truncated PSBT"},
      {"witness UTXO script length ff", edit([](auto& f, auto&) {
         // The prefix ff announces an eight-byte length. It is refused for its form, before the
         // absence of those eight bytes could be reported as truncation.
         f.setInput({0x01}, concat(littleEndianBytes(f.depositSats, 8), {0xff}));
       }),
       "Oversized PSBT length"},
      {"witness UTXO script length 34 in three bytes", edit([](auto& f, auto&) {
         // The length 34 (hex 22) fits in one byte, so the three-byte form is refused even though
         // it reads as the right number.
         Bytes utxo = concat(littleEndianBytes(f.depositSats, 8), {0xfd, 0x22, 0x00});
         f.setInput({0x01}, concat(utxo, EscrowPsbtFixture::escrowScript(f.witnessScript())));
       }),
       "Noncanonical PSBT length"},
      {"witness UTXO with a trailing byte", edit([](auto& f, auto&) {
         f.setInput({0x01}, concat(f.witnessUtxo(f.depositSats), {0x00}));
       }),
       "Witness UTXO is not this escrow"},
      {"witness UTXO paying another script", edit([](auto& f, auto&) {
         f.setInput({0x01}, f.witnessUtxo(f.depositSats, f.spend.outputs[0].script));
       }),
       "Witness UTXO is not this escrow"},
      // Funding
      {"witness UTXO one satoshi more",
       edit([](auto& f, auto&) { f.setInput({0x01}, f.witnessUtxo(f.depositSats + 1)); }),
       "Funding amount/outpoint not independently verified"},
      {"funded amount one satoshi less", edit([](auto& f, auto& a) {
         // The funding set maps an outpoint, written as transaction id, colon and output index, to
         // its amount as decimal text. Here 149999 stands against the 150000 in the UTXO.
         a.funding = {{f.outpoint(), std::to_string(f.depositSats - 1)}};
       }),
       "Funding amount/outpoint not independently verified"},
      {"funded amount with a leading zero", edit([](auto& f, auto& a) {
         a.funding = {{f.outpoint(), "0150000"}};
       }),
       "Funding amount/outpoint not independently verified"},
      {"funded at another output", edit([](auto& f, auto& a) {
         a.funding = {{f.funding.txid() + ":0", std::to_string(f.depositSats)}};
       }),
       "Funding amount/outpoint not independently verified"},
      {"funding id in serialised byte order", edit([](auto& f, auto& a) {
         // A transaction input stores the previous hash in the reverse of the byte order used for
         // a transaction id, so this key does not match the outpoint.
         a.funding = {{hexEncode(f.spend.inputs[0].previousHash) + ":1", "150000"}};
       }),
       "Funding amount/outpoint not independently verified"},
      {"deposit of zero", edit([](auto& f, auto& a) {
         // Both sides say zero and therefore agree, which leaves the rule that a deposit must be
         // above zero.
         f.setInput({0x01}, f.witnessUtxo(0));
         a.funding = {{f.outpoint(), "0"}};
       }),
       "Funding amount/outpoint not independently verified"},
      {"an extra funded deposit",
       edit([](auto& f, auto& a) { a.funding.emplace(f.funding.txid() + ":0", "731000"); }),
       "Funding set differs from the transaction"},
      {"empty funding set", edit([](auto&, auto& a) { a.funding.clear(); }),
       "Funding amount/outpoint not independently verified"},
      // Totals
      {"fee one satoshi over the limit", edit([](auto&, auto& a) { a.feeLimit = 1999; }),
       "Invalid outputs or excessive network fee"},
      {"negative limit with no fee", edit([](auto& f, auto& a) {
         setOutputs(f, {100000, 50000});
         a.feeLimit = -1;
       }),
       "Invalid outputs or excessive network fee"},
      {"outputs above the input", edit([](auto& f, auto&) {
         // The fee would be 150000 - 150001 = -1. That is below the limit of 2000, so comparing
         // with the limit alone would let it pass.
         setOutputs(f, {100000, 50001});
       }),
       "Invalid outputs or excessive network fee"},
      {"output of zero within the limit", edit([](auto& f, auto&) {
         // The sum is still 148000 and the fee 2000, so just the zero amount is wrong.
         setOutputs(f, {148000, 0});
       }),
       "Invalid outputs or excessive network fee"},
      // Read as -1, the sum of the outputs would look like a fee of 1001.
      {"output with the top bit set", edit([](auto& f, auto&) {
         setOutputs(f, {149000, -1});
       }),
       "Invalid outputs or excessive network fee"},
      // Existing signatures
      {"signature with hash type ALL", edit([](auto& f, auto&) {
         Bytes signature = f.partialSignature(1);
         // The last byte is the hash type; the DER part before it is left intact.
         signature.back() = 0x01;
         f.setInput(f.partialSignatureKey(1), signature);
       }),
       "Invalid or unprotected existing signature"},
      {"signature without its hash type", edit([](auto& f, auto&) {
         Bytes signature = f.partialSignature(1);
         signature.pop_back();
         f.setInput(f.partialSignatureKey(1), signature);
       }),
       "Invalid or unprotected existing signature"},
      {"empty signature", edit([](auto& f, auto&) { f.setInput(f.partialSignatureKey(1), {}); }),
       "Invalid or unprotected existing signature"},
      {"hash type alone",
       edit([](auto& f, auto&) { f.setInput(f.partialSignatureKey(1), {0x21}); }),
       "Invalid or unprotected existing signature"},
      {"signature under another party's key",
       edit([](auto& f, auto&) { f.setInput(f.partialSignatureKey(2), f.partialSignature(1)); }),
       "Invalid or unprotected existing signature"},
      {"signature of an earlier payout", edit([](auto& f, auto&) {
         // Has to be made before the outputs change, because the fixture signs the transaction as
         // it stands. The new amounts also sum to 148000, so the totals pass and the stale
         // signature is what fails.
         const Bytes earlier = f.partialSignature(1);
         setOutputs(f, {100500, 47500});
         f.setInput(f.partialSignatureKey(1), earlier);
       }),
       "Invalid or unprotected existing signature"},
      {"signature with s equal to n", edit([&](auto& f, auto&) {
         // In ECDSA, s must lie between 1 and n - 1, so n itself is the first value out of range.
         f.setInput(f.partialSignatureKey(1),
                    concat(test::derSignature(Hash32{1}, kCurveOrder), {0x21}));
       }),
       "Invalid or unprotected existing signature"},
      {"signature not in DER", edit([&](auto& f, auto&) {
         f.setInput(f.partialSignatureKey(1), concat(Bytes(64, 0x11), {0x21}));
       }),
       "Invalid or unprotected existing signature"},
  };
  for (const auto& refusal : cases) {
    SCOPED_TRACE(refusal.name);
    EscrowPsbtFixture f;
    ReviewArguments a = defaults(f);
    refusal.change(f, a);
    EXPECT_EQ(reviewMessage(f.text(), a), refusal.message);
  }
}

// Signs with the fixture's hash, funding and fee limit, whatever the text is. The hash does not
// depend on the input's signature entries, so it stays valid for a text that is already signed.
std::string signAs(const EscrowPsbtFixture& f, const std::string& text, const PrivateKey& key) {
  return EscrowPsbt::parse(text).sign(f.transactionHash(), f.fundingSet(), 2000, key,
                                      f.witnessScriptHex());
}

TEST(EscrowSign, AddsAVerifyingSignatureAndKeepsTheOthers) {
  const struct {
    const char* name;
    std::function<void(EscrowPsbtFixture&)> change;
    std::vector<std::string> keysAfter;  // "own" and "other" stand for the partial signatures
  } cases[] = {
      {"first signature", [](EscrowPsbtFixture&) {}, {"01", "03", "05", "own"}},
      {"no sighash type entry",
       [](EscrowPsbtFixture& f) { f.removeInput({0x03}); },
       {"01", "05", "03", "own"}},
      {"after another party",
       [](EscrowPsbtFixture& f) { f.addSignature(2); },
       {"01", "03", "05", "other", "own"}},
      {"own earlier signature in high-S form replaced in place",
       [](EscrowPsbtFixture& f) {
         // Placing the old entry right after the UTXO tells replacing from appending: "own" must
         // stay second and not move to the end.
         f.input.insert(f.input.begin() + 1,
                        {f.partialSignatureKey(0), f.highSPartialSignature(0)});
         f.addSignature(2);
       },
       {"01", "own", "03", "05", "other"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EscrowPsbtFixture f;
    c.change(f);
    const std::string before = f.text();
    const EscrowPsbt original = EscrowPsbt::parse(before);
    const std::string text = signAs(f, before, f.keys()[0]);

    const EscrowPsbt psbt = EscrowPsbt::parse(text);
    std::vector<std::string> keys = inputKeys(psbt);
    for (std::string& key : keys) {
      if (key == keyText(f.partialSignatureKey(0))) key = "own";
      if (key == keyText(f.partialSignatureKey(2))) key = "other";
    }
    EXPECT_EQ(keys, c.keysAfter);
    const PsbtMap& map = psbt.inputMaps()[0];
    // Signing appends the four-byte sighash entry if it was missing, ahead of the new signature;
    // an existing one keeps its place.
    EXPECT_EQ(*map.find("03"), (Bytes{0x21, 0x00, 0x00, 0x00}));
    const Bytes& signature = *map.find(keyText(f.partialSignatureKey(0)));
    ASSERT_FALSE(signature.empty());
    EXPECT_EQ(signature.back(), 0x21);
    // The stored value is a DER signature plus one hash type byte, which is dropped before
    // verifying. LowS::required holds the added signature to the stricter form, also where it
    // replaced a high-S one.
    EXPECT_TRUE(verifyDigestSignature(f.keys()[0].publicKey(), f.digest(),
                                      ByteView(signature).first(signature.size() - 1),
                                      LowS::required));
    // Null in the cases without another signer; when present, the other signature must survive
    // byte for byte.
    if (const Bytes* other = original.inputMaps()[0].find(keyText(f.partialSignatureKey(2)))) {
      EXPECT_EQ(*map.find(keyText(f.partialSignatureKey(2))), *other);
    }
    // Nothing but the input map changed, and the result reviews as a valid PSBT.
    EXPECT_EQ(psbt.unsignedTransaction(), original.unsignedTransaction());
    ASSERT_EQ(psbt.outputMaps().size(), original.outputMaps().size());
    EXPECT_EQ(psbt.review(f.fundingSet(), 2000, f.witnessScriptHex()).transactionHash,
              f.transactionHash());
  }
}

TEST(EscrowSign, IsDeterministicAndReplacesItsOwnEntry) {
  EscrowPsbtFixture f;
  // Party 1 signs first, so after keys 2 and 0 the input holds its three base entries and three
  // signatures, six in all.
  f.addSignature(1);
  const std::string text = f.text();
  const std::string once = signAs(f, text, f.keys()[2]);
  EXPECT_EQ(signAs(f, text, f.keys()[2]), once);
  // Signing the signed text again replaces the entry with identical bytes, which needs the
  // signature to be deterministic.
  EXPECT_EQ(signAs(f, once, f.keys()[2]), once);
  // Another party's review accepts what this signer added, and signs beside it.
  EXPECT_EQ(inputKeys(EscrowPsbt::parse(signAs(f, once, f.keys()[0]))).size(), 6u);
}

TEST(EscrowSign, RefusesBeforeChangingAnything) {
  EscrowPsbtFixture f;
  const std::string text = f.text();
  // The same escrow with other amounts: 100500 + 47500 is also 148000, so the fee cannot tell the
  // two payouts apart and the hash must.
  EscrowPsbtFixture other;
  setOutputs(other, {100500, 47500});
  // The table stores a pointer to this key, so it must outlive the loop.
  const PrivateKey stranger = test::strangerKey();

  const struct {
    const char* name;
    std::string expectedHash;
    std::int64_t feeLimit;
    const PrivateKey* key;
    const char* message;
  } cases[] = {
      {"hash of an earlier review of another payout", other.transactionHash(), 2000, &f.keys()[0],
       "The transaction changed after review"},
      {"the transaction id instead of its hash", f.spend.txid(), 2000, &f.keys()[0],
       "The transaction changed after review"},
      {"key outside the escrow", f.transactionHash(), 2000, &stranger,
       "This key is not an escrow participant"},
      {"review refusal", f.transactionHash(), 1999, &f.keys()[0],
       "Invalid outputs or excessive network fee"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EscrowPsbt psbt = EscrowPsbt::parse(text);
    try {
      psbt.sign(c.expectedHash, f.fundingSet(), c.feeLimit, *c.key, f.witnessScriptHex());
      ADD_FAILURE() << "signed";
    } catch (const FormatFailure& failure) {
      EXPECT_STREQ(failure.what(), c.message);
    }
    // The same object is written out after the refusal, so a sign that edited the map before its
    // checks were done would show here.
    EXPECT_EQ(psbt.serialize(), text);
  }
}

TEST(EscrowSign, SignatureMustVerifyUnderTheExpectedKey) {
  const EscrowPsbtFixture f;
  const Bytes made = _partialSignature(f.keys()[1], f.keys()[1].publicKey(), f.digest());
  EXPECT_EQ(made, f.partialSignature(1));
  try {
    // Key 1 signs while key 2 is expected. The self-check verifies the fresh signature under the
    // expected key, so a mismatched pair is refused instead of returned.
    _partialSignature(f.keys()[1], f.keys()[2].publicKey(), f.digest());
    ADD_FAILURE() << "signed";
  } catch (const FormatFailure& failure) {
    EXPECT_STREQ(failure.what(), "Signature self-check failed");
  }
}

// Every truncation and many single-byte changes of a PSBT that already carries a signature
// either review (and then sign to a text that reviews again) or fail with a format failure.
TEST(EscrowReview, HostileBytesOnlyEverFailCleanly) {
  EscrowPsbtFixture f;
  f.addSignature(1);
  f.setInput({0x06}, {0x01});
  const Bytes base = *base64Decode(f.text());
  const ReviewArguments a = defaults(f);
  int reviewed = 0;
  auto check = [&](const Bytes& bytes) {
    try {
      EscrowPsbt psbt = EscrowPsbt::parse(base64Encode(bytes));
      const EscrowReviewSummary summary = psbt.review(a.funding, a.feeLimit, a.witnessScript);
      ++reviewed;
      const std::string signedText =
          psbt.sign(summary.transactionHash, a.funding, a.feeLimit, f.keys()[0], a.witnessScript);
      // EXPECT_NO_THROW catches the failure itself. Otherwise the handler below would swallow a
      // FormatFailure from this second review and hide that signing wrote a text that does not
      // review.
      EXPECT_NO_THROW(EscrowPsbt::parse(signedText).review(a.funding, a.feeLimit, a.witnessScript));
    } catch (const FormatFailure&) {
    }
  };
  for (const auto& [label, bytes] : test::damagedCopies(base)) {
    SCOPED_TRACE(label);
    check(bytes);
  }
  // Changes inside the derivation value still review, so the signing path was reached too.
  EXPECT_GT(reviewed, 0);
}

}  // namespace
}  // namespace zel
