#include "zel_escrow_rehearsal/documents/production_order_keys.h"

#include <algorithm>
#include <array>
#include <string>

#include "zel_escrow_rehearsal/documents/production_contract.h"
#include "zel_market_escrow_lab/failures.h"

namespace zel {
namespace {

// Callers may hand in any JSON; the reader checks container and member before every access, so
// no reader exception escapes.
constexpr checks::MemberReader member(kContractMismatch);

PublicKey identityKey(const Json& contract, std::string_view role) {
  return checks::compressedKey(member(member(contract, "keys"), role), kContractMismatch);
}

// Zeroes the caller's buffer however the operation ends.
class WipeOnExit {
 public:
  explicit WipeOnExit(std::span<std::uint8_t> buffer) : buffer_(buffer) {}
  ~WipeOnExit() { wipeMemory(buffer_.data(), buffer_.size()); }
  WipeOnExit(const WipeOnExit&) = delete;
  WipeOnExit& operator=(const WipeOnExit&) = delete;

 private:
  std::span<std::uint8_t> buffer_;
};

}  // namespace

Json ProductionOrderKeys::tweakObject(const Json& contract, std::string_view role) {
  if (!checks::isRole(role)) checks::fail(kInvalidOrderRole);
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
  const Hash32 t = digestBytes(tweakObject(contract, role));
  // Big-endian byte arrays of equal length compare like the integers they hold.
  const bool zero = std::all_of(t.begin(), t.end(), [](std::uint8_t b) { return b == 0; });
  if (zero || !(t < n)) checks::fail(kInvalidOrderTweak);
  return t;
}

Json ProductionOrderKeys::derive(const Json& contract) {
  Json keys = Json::object();
  for (const std::string_view role : checks::kRoles) {
    const PublicKey identity = identityKey(contract, role);
    const auto orderKey = identity.tweakAdd(tweak(contract, role));
    // Only a sum at the point at infinity gets here.
    if (!orderKey) checks::fail(kInvalidOrderKey);
    keys[std::string(role)] = orderKey->hex();
  }
  const auto& b = keys["buyer"];
  const auto& s = keys["seller"];
  const auto& m = keys["market"];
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
  const WipeOnExit wipe(scratch);
  member(contract, "keys");
  if (checks::contractKey(contract, role) != identity.publicKey().hex()) {
    checks::fail(kWrongIdentity);
  }
  const Hash32 t = tweak(contract, role);
  const ByteView d = identity.bytes();
  if (d.size() != scratch.size()) checks::fail(kInvalidOrderKey);
  std::copy(d.begin(), d.end(), scratch.begin());
  // The sum never leaves this buffer until it becomes a key. It fails only when d + t = 0 mod n.
  if (!secretKeyTweakAdd(scratch, t)) checks::fail(kInvalidOrderKey);
  auto orderKey = PrivateKey::fromBytes(scratch);
  if (!orderKey) checks::fail(kInvalidOrderKey);
  const Json derived = derive(contract);
  const auto expected = derived.find(role);
  if (expected == derived.end() || *expected != orderKey->publicKey().hex()) {
    checks::fail(kOrderKeyMismatch);
  }
  return std::move(*orderKey);
}

}  // namespace zel
