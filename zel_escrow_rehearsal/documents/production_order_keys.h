#pragma once
// Per-order keys: every identity key is shifted by a hash of the order's binding data and the
// party's role, so the escrow never holds a long-lived key and anyone can recompute it.
#include <cstdint>
#include <span>
#include <string_view>

#include "zel_escrow_rehearsal/documents/shared_order.h"
#include "zel_market_escrow_lab/crypto.h"

namespace zel {

inline constexpr std::string_view kInvalidOrderRole = "Invalid order role.";
inline constexpr std::string_view kInvalidOrderTweak = "Invalid order tweak. New review required.";
inline constexpr std::string_view kDistinctOrderKeys = "Distinct order keys required.";
inline constexpr std::string_view kWrongIdentity = "Wrong identity.";
inline constexpr std::string_view kInvalidOrderKey = "Invalid order key.";
inline constexpr std::string_view kOrderKeyMismatch = "Order key mismatch.";

class ProductionOrderKeys {
 public:
  // The secp256k1 group order, big-endian.
  static constexpr Hash32 n = kCurveOrder;

  // The object whose digest is the tweak of one role.
  static Json tweakObject(const Json& contract, std::string_view role);
  // The tweak t of one role as 32 big-endian bytes, 0 < t < n.
  static Hash32 tweak(const Json& contract, std::string_view role);
  // {"buyer", "seller", "market"}: each identity key plus its tweak times G, compressed hex.
  static Json derive(const Json& contract);
  // The order private key of the signer's own role.
  static PrivateKey signingKey(const Json& contract, std::string_view role,
                               const PrivateKey& identity);
  // Same, with the 32-byte buffer in which the order scalar is assembled given by the caller;
  // it is all zeros when the call returns or fails.
  static PrivateKey signingKey(const Json& contract, std::string_view role,
                               const PrivateKey& identity, std::span<std::uint8_t, 32> scratch);
};

}  // namespace zel
