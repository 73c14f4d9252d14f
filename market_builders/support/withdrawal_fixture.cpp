/*
 * Makes a parent transaction with an output for a fixed key, spends that output in an unsigned
 * withdrawal, and wraps both in a hashed request. Data runs from the public fields through the
 * parent and its id to the withdrawal bytes and then the JSON; each call recomputes this path, so
 * fields and hooks must be set before the call and stay put between calls that should agree. The
 * free functions above the class turn witness programs into addresses and back, and the decoder
 * proves its result by encoding it again.
 */
#include "support/withdrawal_fixture.h"

#include <algorithm>
#include <array>
#include <stdexcept>
#include <vector>

namespace zel::test {
namespace {

// A character's position is its 5-bit value, so q is 0 and l is 31; encoding and decoding both
// rest on this order.
constexpr std::string_view kCharset = "qpzry9x8gf2tvdw0s3jn54khce6mua7l";

// The checksum state is six 5-bit values in 30 bits. Each step shifts the top value out and, for
// each bit set in it, mixes in one generator constant.
std::uint32_t polymod(const std::vector<std::uint8_t>& values) {
  constexpr std::array<std::uint32_t, 5> kGen = {0x3b6a57b2, 0x26508e6d, 0x1ea119fa, 0x3d4233dd,
                                                 0x2a1462b3};
  std::uint32_t chk = 1;
  for (const std::uint8_t v : values) {
    const std::uint32_t b = chk >> 25;
    // The mask drops the top five bits, already saved in b, so the shifted state stays within 30
    // bits.
    chk = ((chk & 0x1ffffff) << 5) ^ v;
    for (int i = 0; i < 5; ++i) chk ^= ((b >> i) & 1) ? kGen[static_cast<std::size_t>(i)] : 0;
  }
  return chk;
}

Bytes fromHex(std::string_view text) {
  auto bytes = hexDecode(text);
  if (!bytes) throw std::logic_error("fixture hex");
  return *bytes;
}

void put(Bytes& out, std::uint64_t value, int width) {
  for (int i = 0; i < width; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// The same label gives the same hash on every run, which keeps keys and ids stable between tests.
Hash32 labelHash(const std::string& label) {
  return sha256(asBytes(label));
}

// 0014 and the key hash of another party's key.
Bytes otherScript(std::size_t index) {
  const Hash32 seed = labelHash("withdrawal fixture other output " + std::to_string(index));
  const Hash20 keyHash = hash160(seed);
  // The bytes start as zero, so the first is already the version 0 opcode; 0x14 then pushes the 20
  // hash bytes.
  Bytes script(2 + keyHash.size());
  script[1] = 0x14;
  std::copy(keyHash.begin(), keyHash.end(), script.begin() + 2);
  return script;
}

}  // namespace

// The byte 0xff gives 31 and then 28: five ones, then the last three ones followed by two zero
// bits. Twenty bytes fill 32 groups exactly, while 32 bytes need 52 with padding in the last.
std::vector<std::uint8_t> fiveBitGroups(ByteView bytes) {
  std::vector<std::uint8_t> out;
  std::uint32_t acc = 0;
  int bits = 0;
  for (const std::uint8_t byte : bytes) {
    // At most four bits are left from the byte before, so with eight new ones the twelve bits of
    // the mask are enough.
    acc = ((acc << 8) | byte) & 0xfff;
    bits += 8;
    while (bits >= 5) {
      bits -= 5;
      out.push_back(static_cast<std::uint8_t>((acc >> bits) & 31));
    }
  }
  if (bits > 0) out.push_back(static_cast<std::uint8_t>((acc << (5 - bits)) & 31));
  return out;
}

std::optional<std::string> segwitScriptOf(std::string_view address) {
  constexpr std::string_view kPrefix = "bc1";
  if (address.size() > 90 || address.substr(0, kPrefix.size()) != kPrefix) return std::nullopt;
  std::vector<std::uint8_t> data;
  for (const char c : address.substr(kPrefix.size())) {
    const auto at = kCharset.find(c);
    if (at == std::string_view::npos) return std::nullopt;
    data.push_back(static_cast<std::uint8_t>(at));
  }
  // Seven values are the version and the six checksum values, the least for which the range taken
  // below is valid.
  if (data.size() < 7 || data[0] != 0) return std::nullopt;
  // Encoding the program again must give the very same text: checksum, padding and case.
  const std::vector<std::uint8_t> groups(data.begin() + 1, data.end() - 6);
  // Bits left over after the last whole byte are dropped here; the comparison with the encoded
  // text is what catches padding that is not zero.
  Bytes program;
  std::uint32_t acc = 0;
  int bits = 0;
  for (const std::uint8_t group : groups) {
    acc = ((acc << 5) | group) & 0xfff;
    bits += 5;
    if (bits >= 8) {
      bits -= 8;
      program.push_back(static_cast<std::uint8_t>((acc >> bits) & 0xff));
    }
  }
  if (program.size() != 20 && program.size() != 32) return std::nullopt;
  if (segwitAddress("bc", 0, program) != address) return std::nullopt;
  // The length byte is also the push opcode: 20 gives 0014 and 32 gives 0020 before the program.
  return "00" + hexEncode(Bytes{static_cast<std::uint8_t>(program.size())}) + hexEncode(program);
}

std::string bech32Encode(std::string_view hrp, const std::vector<std::uint8_t>& data,
                         Checksum checksum) {
  std::vector<std::uint8_t> values;
  // The prefix enters the checksum as its high bits, a zero and its low bits, so "bc" becomes 3,
  // 3, 0, 2, 3.
  for (const char c : hrp) values.push_back(static_cast<std::uint8_t>(c) >> 5);
  values.push_back(0);
  for (const char c : hrp) values.push_back(static_cast<std::uint8_t>(c) & 31);
  values.insert(values.end(), data.begin(), data.end());
  // Six zeros hold the place of the checksum while it is computed; its values are then read from
  // the highest five bits down.
  values.insert(values.end(), 6, 0);
  const std::uint32_t mod = polymod(values) ^ static_cast<std::uint32_t>(checksum);

  std::string out(hrp);
  out += '1';
  // The values index the character set without a check, so each must be below 32.
  for (const std::uint8_t v : data) out += kCharset[v];
  for (int i = 0; i < 6; ++i) out += kCharset[(mod >> (5 * (5 - i))) & 31];
  return out;
}

std::string segwitAddress(std::string_view hrp, unsigned version, ByteView program,
                          Checksum checksum) {
  // The version is a 5-bit value of its own and is not regrouped with the program's bits.
  std::vector<std::uint8_t> data = {static_cast<std::uint8_t>(version)};
  const std::vector<std::uint8_t> groups = fiveBitGroups(program);
  data.insert(data.end(), groups.begin(), groups.end());
  return bech32Encode(hrp, data, checksum);
}

const PrivateKey& WithdrawalFixture::identityKey() {
  static const PrivateKey key = [] {
    auto made = PrivateKey::fromBytes(labelHash("withdrawal fixture identity key"));
    if (!made) throw std::logic_error("fixture key");
    return std::move(*made);
  }();
  return key;
}

std::string WithdrawalFixture::identityPublicKey() {
  return identityKey().publicKey().hex();
}

std::string WithdrawalFixture::ownScript() {
  return "0014" + hexEncode(hash160(identityKey().publicKey().bytes()));
}

std::string WithdrawalFixture::ownAddress() {
  // The first four hex digits are the version and push opcodes; the address encodes only the 20
  // bytes after them.
  return segwitAddress("bc", 0, fromHex(ownScript().substr(4)));
}

// For a P2WPKH output BIP 143 signs over the classic pay-to-key-hash script with the same key
// hash, not over the output script itself.
Bytes WithdrawalFixture::scriptCode() {
  return fromHex("76a914" + ownScript().substr(4) + "88ac");
}

Transaction WithdrawalFixture::parent() const {
  Transaction tx;
  tx.version = {0x02, 0x00, 0x00, 0x00};
  tx.lockTime = {0x00, 0x00, 0x00, 0x00};
  for (std::size_t i = 0; i < parentInputs; ++i) {
    TransactionInput input;
    // Each input gets a previous hash of its own, so no two spend the same output even where the
    // index repeats after three.
    input.previousHash = labelHash("withdrawal fixture funding " + std::to_string(i));
    input.previousIndex = static_cast<std::uint32_t>(i % 3);
    input.sequence = {0xff, 0xff, 0xff, 0xff};
    tx.inputs.push_back(std::move(input));
  }
  for (std::size_t i = 0; i < parentOutputs; ++i) {
    TransactionOutput output;
    // The identity is paid only if vout is below parentOutputs; otherwise every output goes to
    // another key.
    output.amount = i == vout ? static_cast<std::int64_t>(valueSats) : 40000;
    output.script = i == vout ? fromHex(ownScript()) : otherScript(i);
    tx.outputs.push_back(std::move(output));
  }
  if (witnessParent) {
    // A signature-sized item and a key per input, as a spent key-hash output would carry.
    const auto key = identityKey().publicKey().bytes();
    tx.witnesses = std::vector<WitnessStack>(
        tx.inputs.size(), WitnessStack{Bytes(71, 0x30), Bytes(key.begin(), key.end())});
  }
  // An edit here changes the parent's hex and id, but the request still states value and script
  // from the fixture's fields.
  if (editParent) editParent(tx);
  return tx;
}

std::string WithdrawalFixture::parentHex() const {
  return hexEncode(parent().serialize());
}

std::string WithdrawalFixture::parentId() const {
  // Leaving the witnesses out makes the id the same with witnessParent on or off.
  Hash32 id = sha256d(parent().serializeWithoutWitness());
  std::reverse(id.begin(), id.end());
  return hexEncode(id);
}

Bytes WithdrawalFixture::unsignedBytes() const {
  Bytes out = {0x02, 0x00, 0x00, 0x00, 0x01};
  Bytes id = fromHex(parentId());
  // The id is in display order and is reversed again for the wire.
  out.insert(out.end(), id.rbegin(), id.rend());
  put(out, vout, 4);
  out.push_back(0x00);
  put(out, 0xfffffffe, 4);
  out.push_back(0x01);
  // A fee above the value gives 0 where the unsigned subtraction would wrap. The defaults give
  // 100000 - 500 = 99500, and request() must use the same rule for outputSats.
  put(out, valueSats >= feeSats ? valueSats - feeSats : 0, 8);
  const Bytes script = fromHex(destinationScript);
  // A single length byte is valid only up to 252 bytes; the 22- and 34-byte witness scripts fit.
  out.push_back(static_cast<std::uint8_t>(script.size()));
  out.insert(out.end(), script.begin(), script.end());
  put(out, 0, 4);
  return out;
}

Json WithdrawalFixture::request() const {
  Json profile = Json::object();
  profile["network"] = "main";
  profile["genesis"] = "000000000019d6689c085ae165831e934ff763ae46a2a6c172b3f1b60a8ce26f";
  profile["checkpointHeight"] = 961640;
  profile["checkpointHash"] = "0000000000000050c1e5f69672f459293be14f46e5a494e7a8c8541396f18eeb";

  Json request = Json::object();
  request["schema"] = "zel-production-withdrawal-request-v1";
  request["chainProfile"] = profile;
  request["origin"] = settings.marketOrigin;
  request["role"] = settings.role;
  request["publicKey"] = identityPublicKey();
  request["parentHex"] = parentHex();
  request["vout"] = vout;
  request["parent"] = Json::object();
  request["parent"]["txid"] = parentId();
  request["parent"]["valueSats"] = std::to_string(valueSats);
  request["parent"]["scriptPubKey"] = ownScript();
  request["destination"] = destination;
  request["feeSats"] = std::to_string(feeSats);
  request["outputSats"] = std::to_string(valueSats >= feeSats ? valueSats - feeSats : 0);
  request["unsignedHex"] = hexEncode(unsignedBytes());
  if (editRequest) editRequest(request);
  if (request.is_object()) {
    // A hash put in by the hook is removed first, so the digest never covers an earlier hash. A
    // request that is no longer an object gets none.
    request.erase("requestHash");
    request["requestHash"] = digest(request);
  }
  if (editHashed) editHashed(request);
  return request;
}

std::string WithdrawalFixture::requestText() const {
  std::string text = compactText(request());
  if (text.size() < padTextTo) text.append(padTextTo - text.size(), ' ');
  return text;
}

std::string WithdrawalFixture::copiedHash() const {
  // A typed hash wins; otherwise the request is built anew, and a hash that is gone or not text
  // gives an empty string.
  if (typed.hash) return *typed.hash;
  const Json built = request();
  const auto found = built.is_object() ? built.find("requestHash") : built.end();
  return found != built.end() && found->is_string() ? found->get<std::string>() : std::string();
}

}  // namespace zel::test
