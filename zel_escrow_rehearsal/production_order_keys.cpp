/*
 * Derives one order key each for buyer, seller and market by adding a tweak to their identity key.
 * tweakObject() collects the contract members that are hashed, tweak() turns their digest into a
 * 32-byte number, derive() adds it to the three public keys, and signingKey() adds the same number
 * to one private key. Since both paths use the same tweak, the private result has to match the
 * public one, and signingKey() checks that before returning it. Failed checks throw, so no partial
 * result reaches the caller.
 */
#include "zel_escrow_rehearsal/production_order_keys.h"

#include <algorithm>
#include <array>
#include <string>

#include "zel_escrow_rehearsal/production_contract.h"
#include "zel_market_escrow_lab/failures.h"

namespace zel {
namespace {

constexpr std::array<std::string_view, 3> kRoles{"buyer", "seller", "market"};

bool isRole(std::string_view role) {
  return std::find(kRoles.begin(), kRoles.end(), role) != kRoles.end();
}

// Callers may hand in any JSON, so every access checks the container type and the member
// before reading it; no reader exception escapes.
const Json& member(const Json& object, std::string_view name) {
  if (!object.is_object()) throw TypeFailure("Expected a JSON object.");
  const auto found = object.find(name);
  if (found == object.end()) checks::fail(kContractMismatch);
  // The reference points into the caller's JSON, so it holds only while that object lives
  // unchanged.
  return *found;
}

PublicKey identityKey(const Json& contract, std::string_view role) {
  return checks::compressedKey(member(member(contract, "keys"), role), kContractMismatch);
}

// Zeroes the caller's buffer however the operation ends.
class WipeOnExit {
 public:
  explicit WipeOnExit(std::span<std::uint8_t> buffer) : buffer_(buffer) {}
  ~WipeOnExit() { wipeMemory(buffer_.data(), buffer_.size()); }
  // A copy would wipe the same buffer at the end of its own life, perhaps while the first owner
  // still uses it.
  WipeOnExit(const WipeOnExit&) = delete;
  WipeOnExit& operator=(const WipeOnExit&) = delete;

 private:
  std::span<std::uint8_t> buffer_;
};

}  // namespace

// The role is part of the hashed object, so one contract gives a different tweak per role.
// Changing a member copied here changes the order keys; other contract members have no influence
// on the tweak.
Json ProductionOrderKeys::tweakObject(const Json& contract, std::string_view role) {
  if (!isRole(role)) checks::fail(kInvalidOrderRole);
  const Json& preflight = member(contract, "preflight");
  Json object = Json::object();
  object["domain"] = "zel-production-order-key-v3";
  object["chainProfile"] = member(contract, "chainProfile");
  object["origin"] = member(contract, "origin");
  object["orderId"] = member(preflight, "orderId");
  object["revision"] = member(contract, "revision");
  object["preflightHash"] = member(preflight, "preflightHash");
  object["keys"] = member(contract, "keys");
  object["role"] = std::string(role);
  return object;
}

Hash32 ProductionOrderKeys::tweak(const Json& contract, std::string_view role) {
  const auto bytes = hexDecode(zel::digest(tweakObject(contract, role)));
  // 32 bytes means 64 hex digits; any other length would not fill the fixed array below exactly.
  if (!bytes || bytes->size() != 32) checks::fail(kInvalidOrderTweak);
  Hash32 t{};
  std::copy(bytes->begin(), bytes->end(), t.begin());
  // Big-endian byte arrays of equal length compare like the integers they hold.
  const bool zero = std::all_of(t.begin(), t.end(), [](std::uint8_t b) { return b == 0; });
  // A zero tweak would leave the order key equal to the identity key. A number that is too large
  // is refused, not reduced.
  if (zero || !(t < n)) checks::fail(kInvalidOrderTweak);
  return t;
}

Json ProductionOrderKeys::derive(const Json& contract) {
  Json keys = Json::object();
  for (const std::string_view role : kRoles) {
    const PublicKey identity = identityKey(contract, role);
    const auto orderKey = identity.tweakAdd(tweak(contract, role));
    // Only a sum at the point at infinity gets here.
    if (!orderKey) checks::fail(kInvalidOrderKey);
    keys[std::string(role)] = orderKey->hex();
  }
  const auto& b = keys["buyer"];
  const auto& s = keys["seller"];
  const auto& m = keys["market"];
  // Three comparisons cover every pair of the three roles.
  if (b == s || b == m || s == m) checks::fail(kDistinctOrderKeys);
  return keys;
}

PrivateKey ProductionOrderKeys::signingKey(const Json& contract, std::string_view role,
                                           const PrivateKey& identity) {
  SecretBytes scratch(32);
  return signingKey(contract, role, identity, std::span<std::uint8_t, 32>(scratch.data(), 32));
}

PrivateKey ProductionOrderKeys::signingKey(const Json& contract, std::string_view role,
                                           const PrivateKey& identity,
                                           std::span<std::uint8_t, 32> scratch) {
  // Placed before the first check, so a throw anywhere below also wipes the buffer.
  const WipeOnExit wipe(scratch);
  const Json& keys = member(contract, "keys");
  bool ownKey = false;
  if (keys.is_object()) {
    const auto found = keys.find(role);
    // A missing role or a value that is not a string counts as a foreign key and ends in
    // kWrongIdentity, not in a JSON reader exception.
    ownKey = found != keys.end() && found->is_string() && *found == identity.publicKey().hex();
  }
  if (!ownKey) checks::fail(kWrongIdentity);
  const Hash32 t = tweak(contract, role);
  const ByteView d = identity.bytes();
  if (d.size() != scratch.size()) checks::fail(kInvalidOrderKey);
  std::copy(d.begin(), d.end(), scratch.begin());
  // The sum never leaves this buffer until it becomes a key. It fails only when d + t = 0 mod n.
  if (!secretKeyTweakAdd(scratch, t)) checks::fail(kInvalidOrderKey);
  auto orderKey = PrivateKey::fromBytes(scratch);
  if (!orderKey) checks::fail(kInvalidOrderKey);
  // Derives all three roles, so a bad key of another party also stops this signature. With a
  // private key of 5 and a tweak of 7 the sum is 12, and its public key must equal the identity's
  // public key with 7 added.
  const Json derived = derive(contract);
  const auto expected = derived.find(role);
  if (expected == derived.end() || *expected != orderKey->publicKey().hex()) {
    checks::fail(kOrderKeyMismatch);
  }
  return std::move(*orderKey);
}

}  // namespace zel
