/*
 * Builds a two-of-three escrow spend as PSBT text, together with the keys, funding transaction and
 * signatures that belong to it. The constructor works in a fixed order: keys from labels, the
 * witness script from the sorted keys, a funding transaction that pays to that script, then a
 * spend of that deposit and its PSBT maps. Digest, signatures and text are computed anew on each
 * call from the current spend, so a changed spend shows in the next call. A signature already
 * placed in the input map is not renewed.
 */
#include "support/escrow_psbt_fixture.h"

#include <algorithm>
#include <stdexcept>

#include "zel_market_escrow_lab/unified_digest.h"

namespace zel::test {
namespace {

// The key is the SHA-256 of its label, so a label gives the same key in every run. A hash outside
// the valid key range throws.
PrivateKey keyFromLabel(std::string_view label) {
  const Hash32 seed = sha256(asBytes(label));
  std::optional<PrivateKey> key = PrivateKey::fromBytes(seed);
  if (!key) throw std::logic_error("test key out of range");
  return std::move(*key);
}

// A version 0 witness program: 0x00, a push of 20 bytes, then the fill byte repeated, 22 bytes in
// all. Different fills give different scripts.
Bytes payoutScript(std::uint8_t fill) {
  return concat({0x00, 0x14}, Bytes(20, fill));
}

// Key and value each follow their own length. Key 03 with value 21 00 00 00 is written as 01 03 04
// 21 00 00 00.
void appendEntry(Bytes& out, const Bytes& key, const Bytes& value) {
  appendCompactSize(out, key.size());
  out.insert(out.end(), key.begin(), key.end());
  appendCompactSize(out, value.size());
  out.insert(out.end(), value.begin(), value.end());
}

// Entries go out in the order given, repeats included. The closing zero reads as a key of length
// zero, which ends the map, so an empty map is that single byte.
void appendMap(Bytes& out, const std::vector<PsbtEntry>& entries) {
  for (const PsbtEntry& entry : entries) appendEntry(out, entry.key, entry.value);
  out.push_back(0x00);
}

// A DER INTEGER of a 32-byte big-endian value: minimal, with a zero byte when the top bit is set.
Bytes derInteger(const Hash32& value) {
  // The search stops before the last byte, so a value of zero still keeps one byte and gives 02 01
  // 00.
  auto first = std::find_if(value.begin(), value.end() - 1, [](std::uint8_t b) { return b != 0; });
  Bytes content(first, value.end());
  // DER integers are signed, so a leading 0x80 would read as negative; the value 0x80 becomes 02
  // 02 00 80.
  if ((content[0] & 0x80) != 0) content.insert(content.begin(), 0x00);
  return concat({0x02, static_cast<std::uint8_t>(content.size())}, content);
}

}  // namespace

Bytes concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The width may be at most 8, since a shift by 64 bits is undefined. 100000 is 0x0186A0, so width
// 8 gives a0 86 01 and five zero bytes.
Bytes littleEndianBytes(std::uint64_t value, std::size_t width) {
  Bytes out;
  for (std::size_t i = 0; i < width; ++i) out.push_back(static_cast<std::uint8_t>(value >> 8 * i));
  return out;
}

// Each integer takes at most 35 bytes, so the body is at most 70 and its length fits DER's
// one-byte form.
Bytes derSignature(const Hash32& r, const Hash32& s) {
  const Bytes body = concat(derInteger(r), derInteger(s));
  return concat({0x30, static_cast<std::uint8_t>(body.size())}, body);
}

PrivateKey strangerKey() {
  return keyFromLabel("escrow stranger");
}

EscrowPsbtFixture::EscrowPsbtFixture() {
  for (const char* label : {"escrow buyer", "escrow seller", "escrow market"}) {
    keys_.push_back(keyFromLabel(label));
  }
  // The party numbers used for signatures are positions in this sorted order, not the order of the
  // labels above.
  std::sort(keys_.begin(), keys_.end(), [](const PrivateKey& a, const PrivateKey& b) {
    return a.publicKey().bytes() < b.publicKey().bytes();
  });
  for (const PrivateKey& key : keys_) publicKeys_.push_back(key.publicKey().hex());
  witnessScript_ = multisigScript(publicKeys_);

  funding.version = littleEndianBytes32(2);
  funding.inputs.resize(1);
  funding.inputs[0].previousHash = sha256(asBytes("an earlier wallet payment"));
  funding.inputs[0].sequence = littleEndianBytes32(0xfffffffd);
  funding.outputs.push_back({731000, payoutScript(0x33)});
  // The deposit is the second output, index 1, and depositOutput has to name it.
  funding.outputs.push_back({static_cast<std::int64_t>(depositSats), escrowScript(witnessScript_)});

  spend.version = littleEndianBytes32(2);
  spend.inputs.resize(1);
  // The funding transaction must be complete before its id is taken; changing it afterwards would
  // leave the spend pointing at the old id.
  if (!spend.inputs[0].setPreviousId(funding.txid())) throw std::logic_error("bad funding id");
  spend.inputs[0].previousIndex = depositOutput;
  spend.inputs[0].sequence = littleEndianBytes32(0xfffffffe);
  spend.outputs.push_back({100000, payoutScript(0xb1)});
  spend.outputs.push_back({48000, payoutScript(0x5e)});  // fee 2000

  // The keys are the PSBT types for witness UTXO, signature hash type and witness script. The hash
  // type is 0x21 in four little-endian bytes and matches the byte that ends each partial
  // signature.
  input = {{{0x01}, witnessUtxo(depositSats)},
           {{0x03}, {0x21, 0x00, 0x00, 0x00}},
           {{0x05}, witnessScript_}};
  // PSBT needs one map per output, even when it is empty.
  outputMaps.resize(spend.outputs.size());
}

std::string EscrowPsbtFixture::witnessScriptHex() const {
  return hexEncode(witnessScript_);
}

Bytes EscrowPsbtFixture::escrowScript(const Bytes& witnessScript) {
  const Hash32 hash = sha256(witnessScript);
  return concat({0x00, 0x20}, Bytes(hash.begin(), hash.end()));
}

// OP_2, the keys in the order given, OP_3 and OP_CHECKMULTISIG. Each key must be valid hex of 33
// bytes, because the push length 0x21 is fixed; three keys give 105 bytes. Another key order gives
// another script hash.
Bytes EscrowPsbtFixture::multisigScript(const std::vector<std::string>& keysHex) {
  Bytes script{0x52};
  for (const std::string& keyHex : keysHex) {
    script.push_back(0x21);
    script = concat(script, *hexDecode(keyHex));
  }
  return concat(script, {0x53, 0xae});
}

Bytes EscrowPsbtFixture::witnessUtxo(std::uint64_t sats) const {
  return witnessUtxo(sats, escrowScript(witnessScript_));
}

Bytes EscrowPsbtFixture::witnessUtxo(std::uint64_t sats, const Bytes& script) const {
  Bytes out = littleEndianBytes(sats, 8);
  appendCompactSize(out, script.size());
  return concat(out, script);
}

// Replaces the first entry with this key in place, so the order of the map is kept; an unknown key
// is added at the end.
void EscrowPsbtFixture::setInput(const Bytes& key, const Bytes& value) {
  for (PsbtEntry& entry : input) {
    if (entry.key == key) {
      entry.value = value;
      return;
    }
  }
  input.push_back({key, value});
}

void EscrowPsbtFixture::removeInput(const Bytes& key) {
  std::erase_if(input, [&](const PsbtEntry& entry) { return entry.key == key; });
}

std::string EscrowPsbtFixture::outpoint() const {
  return funding.txid() + ":" + std::to_string(depositOutput);
}

EscrowFundingSet EscrowPsbtFixture::fundingSet() const {
  return {{outpoint(), std::to_string(depositSats)}};
}

// A single SHA-256 of the serialised spend, which is not its transaction id.
std::string EscrowPsbtFixture::transactionHash() const {
  return hexEncode(sha256(spend.serialize()));
}

Hash32 EscrowPsbtFixture::digest() const {
  const std::vector<std::uint64_t> amounts = {depositSats};
  const std::vector<Bytes> scripts = {escrowScript(witnessScript_)};
  return escrowDigest(spend, 0, witnessScript_, amounts, scripts);
}

// The PSBT key is type 0x02 followed by the public key. A party outside the key list throws.
Bytes EscrowPsbtFixture::partialSignatureKey(std::size_t party) const {
  return concat({0x02}, *hexDecode(publicKeys_.at(party)));
}

Bytes EscrowPsbtFixture::partialSignature(std::size_t party) const {
  return concat(keys_.at(party).signDigest(digest()), {0x21});
}

// Replaces s by the curve order minus s, which also satisfies the ECDSA equation but lies in the
// upper half that low-S rules refuse.
Bytes highSTwin(ByteView lowSDer) {
  const std::optional<EcdsaSignature> low = parseStrictDer(lowSDer);
  if (!low) throw std::logic_error("signer gave no strict DER");
  Hash32 high{};
  int borrow = 0;
  for (std::size_t i = high.size(); i-- > 0;) {
    // Subtracts from the last byte to the first. For 0x41 minus 0x50, d is -15, so 241 is stored
    // and one is borrowed from the next byte.
    const int d = kCurveOrder[i] - low->s[i] - borrow;
    borrow = d < 0 ? 1 : 0;
    high[i] = static_cast<std::uint8_t>(d + 256 * borrow);
  }
  return derSignature(low->r, high);
}

Bytes EscrowPsbtFixture::highSPartialSignature(std::size_t party) const {
  return concat(highSTwin(keys_.at(party).signDigest(digest())), {0x21});
}

std::string EscrowPsbtFixture::text() const {
  // The bytes spell "psbt" and 0xff. The global map follows with the unsigned transaction as its
  // one entry, then the input map, then the output maps in order.
  Bytes out{0x70, 0x73, 0x62, 0x74, 0xff};
  appendEntry(out, {0x00}, spend.serialize());
  out.push_back(0x00);
  appendMap(out, input);
  for (const std::vector<PsbtEntry>& map : outputMaps) appendMap(out, map);
  return base64Encode(out);
}

}  // namespace zel::test
