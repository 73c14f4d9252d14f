// secp256k1 keys, tweaks and ECDSA over libsecp256k1.
#include <secp256k1.h>

#include <algorithm>
#include <memory>
#include <stdexcept>

#include "zel_market_escrow_lab/crypto.h"

namespace zel {

namespace {

struct ContextFree {
  void operator()(secp256k1_context* ctx) const noexcept { secp256k1_context_destroy(ctx); }
};

// One context for the process. Randomised once before first use as blinding against side
// channels; after that it is only read, which libsecp256k1 allows from any thread.
const secp256k1_context* context() {
  static const std::unique_ptr<secp256k1_context, ContextFree> ctx = [] {
    std::unique_ptr<secp256k1_context, ContextFree> created(
        secp256k1_context_create(SECP256K1_CONTEXT_NONE));
    if (!created) throw std::runtime_error("secp256k1 context unavailable");
    SecretBytes seed = randomSecret(32);
    if (secp256k1_context_randomize(created.get(), seed.data()) != 1) {
      throw std::runtime_error("secp256k1 context randomisation failed");
    }
    return created;
  }();
  return ctx.get();
}

[[nodiscard]] std::optional<secp256k1_pubkey> loadPoint(const std::array<std::uint8_t, 33>& bytes) {
  secp256k1_pubkey point;
  if (secp256k1_ec_pubkey_parse(context(), &point, bytes.data(), bytes.size()) != 1) {
    return std::nullopt;
  }
  return point;
}

std::array<std::uint8_t, 33> compressed(const secp256k1_pubkey& point) {
  std::array<std::uint8_t, 33> out{};
  std::size_t length = out.size();
  if (secp256k1_ec_pubkey_serialize(context(), out.data(), &length, &point,
                                    SECP256K1_EC_COMPRESSED) != 1 ||
      length != out.size()) {
    throw std::runtime_error("secp256k1 point serialisation failed");
  }
  return out;
}

// One DER INTEGER at der[at]: tag, short length, minimal non-negative content. Gives the
// value as 32 big-endian bytes and moves `at` past it.
[[nodiscard]] std::optional<Hash32> readDerInteger(ByteView der, std::size_t& at) {
  if (at + 2 > der.size() || der[at] != 0x02) return std::nullopt;
  const std::size_t length = der[at + 1];
  const std::size_t start = at + 2;
  if (length == 0 || length > der.size() - start) return std::nullopt;
  const ByteView content = der.subspan(start, length);
  if ((content[0] & 0x80) != 0) return std::nullopt;  // negative
  if (length > 1 && content[0] == 0x00 && (content[1] & 0x80) == 0) return std::nullopt;
  const ByteView value = content[0] == 0x00 ? content.subspan(1) : content;
  if (value.size() > 32) return std::nullopt;
  Hash32 out{};
  std::copy(value.begin(), value.end(), out.end() - static_cast<std::ptrdiff_t>(value.size()));
  at = start + length;
  return out;
}

// libsecp256k1 aborts the process on a null key; a moved-from key is a caller fault instead.
const std::uint8_t* keyData(const SecretBytes& secret) {
  if (secret.size() != 32) throw std::logic_error("private key used after move");
  return secret.data();
}

bool isZero(const Hash32& value) {
  return std::all_of(value.begin(), value.end(), [](std::uint8_t b) { return b == 0; });
}

}  // namespace

std::optional<PublicKey> PublicKey::parse(ByteView compressedPoint) {
  if (compressedPoint.size() != 33 || (compressedPoint[0] != 0x02 && compressedPoint[0] != 0x03)) {
    return std::nullopt;
  }
  std::array<std::uint8_t, 33> bytes{};
  std::copy(compressedPoint.begin(), compressedPoint.end(), bytes.begin());
  const auto point = loadPoint(bytes);
  // The round trip also refuses an x coordinate at or above the field prime.
  if (!point || compressed(*point) != bytes) return std::nullopt;
  return PublicKey(bytes);
}

std::optional<PublicKey> PublicKey::parseHex(std::string_view text) {
  if (text.size() != 66 || text[0] != '0' || (text[1] != '2' && text[1] != '3')) {
    return std::nullopt;
  }
  const auto bytes = hexDecode(text);
  if (!bytes) return std::nullopt;
  return parse(*bytes);
}

std::string PublicKey::hex() const {
  return hexEncode(bytes_);
}

std::optional<PublicKey> PublicKey::tweakAdd(const Hash32& tweak) const {
  auto point = loadPoint(bytes_);
  if (!point) throw std::logic_error("stored public key no longer parses");
  if (secp256k1_ec_pubkey_tweak_add(context(), &*point, tweak.data()) != 1) return std::nullopt;
  return PublicKey(compressed(*point));
}

std::optional<PrivateKey> PrivateKey::fromBytes(ByteView bytes) {
  if (bytes.size() != 32) return std::nullopt;
  SecretBytes secret(bytes);
  if (secp256k1_ec_seckey_verify(context(), secret.data()) != 1) return std::nullopt;
  return PrivateKey(std::move(secret));
}

PublicKey PrivateKey::publicKey() const {
  secp256k1_pubkey point;
  if (secp256k1_ec_pubkey_create(context(), &point, keyData(secret_)) != 1) {
    throw std::runtime_error("secp256k1 public key derivation failed");
  }
  return PublicKey(compressed(point));
}

std::optional<PrivateKey> PrivateKey::tweakAdd(const Hash32& tweak) const {
  SecretBytes sum(ByteView(keyData(secret_), 32));
  if (secp256k1_ec_seckey_tweak_add(context(), sum.data(), tweak.data()) != 1) {
    return std::nullopt;  // sum is wiped on the way out
  }
  return PrivateKey(std::move(sum));
}

bool secretKeyTweakAdd(std::span<std::uint8_t, 32> key, const Hash32& tweak) {
  return secp256k1_ec_seckey_tweak_add(context(), key.data(), tweak.data()) == 1;
}

Bytes PrivateKey::signDigest(const Hash32& digest) const {
  const secp256k1_context* ctx = context();
  const std::uint8_t* seckey = keyData(secret_);
  secp256k1_ecdsa_signature signature;
  // RFC 6979 extra data: nothing on the first attempt, then a big-endian counter 1, 2, 3...
  std::array<std::uint8_t, 32> extra{};
  std::uint64_t counter = 0;
  for (;;) {
    const void* ndata = counter == 0 ? nullptr : extra.data();
    if (secp256k1_ecdsa_sign(ctx, &signature, digest.data(), seckey,
                             secp256k1_nonce_function_rfc6979, ndata) != 1) {
      throw std::runtime_error("secp256k1 signing failed");
    }
    std::array<std::uint8_t, 64> compact{};
    secp256k1_ecdsa_signature_serialize_compact(ctx, compact.data(), &signature);
    if ((compact[0] & 0x80) == 0) break;  // r fits 32 DER bytes without a sign pad
    ++counter;
    for (std::size_t i = 0; i < 8; ++i) {
      extra[31 - i] = static_cast<std::uint8_t>(counter >> (8 * i));
    }
  }
  secp256k1_ecdsa_signature_normalize(ctx, &signature, &signature);
  Bytes der(72);
  std::size_t length = der.size();
  if (secp256k1_ecdsa_signature_serialize_der(ctx, der.data(), &length, &signature) != 1) {
    throw std::runtime_error("secp256k1 DER serialisation failed");
  }
  der.resize(length);
  // A fault in signing must never leave this function as a signature.
  if (!verifyDigestSignature(publicKey(), digest, der, LowS::required)) {
    throw std::runtime_error("signature failed its own verification");
  }
  return der;
}

std::optional<EcdsaSignature> parseStrictDer(ByteView der) {
  // 0x30 len 0x02 lenR R 0x02 lenS S, with short-form lengths only.
  if (der.size() < 8 || der.size() > 72) return std::nullopt;
  if (der[0] != 0x30 || static_cast<std::size_t>(der[1]) != der.size() - 2) return std::nullopt;
  std::size_t at = 2;
  const auto r = readDerInteger(der, at);
  if (!r) return std::nullopt;
  const auto s = readDerInteger(der, at);
  if (!s || at != der.size()) return std::nullopt;
  return EcdsaSignature{*r, *s};
}

bool verifyDigestSignature(const PublicKey& key, const Hash32& digest, ByteView der, LowS lowS) {
  const auto parsed = parseStrictDer(der);
  if (!parsed || isZero(parsed->r) || isZero(parsed->s)) return false;
  const secp256k1_context* ctx = context();
  std::array<std::uint8_t, 64> compact{};
  std::copy(parsed->r.begin(), parsed->r.end(), compact.begin());
  std::copy(parsed->s.begin(), parsed->s.end(), compact.begin() + 32);
  secp256k1_ecdsa_signature signature;
  // Refuses r or s at or above n.
  if (secp256k1_ecdsa_signature_parse_compact(ctx, &signature, compact.data()) != 1) {
    return false;
  }
  secp256k1_ecdsa_signature lower;
  const bool wasHigh = secp256k1_ecdsa_signature_normalize(ctx, &lower, &signature) == 1;
  if (wasHigh && lowS == LowS::required) return false;
  const auto point = loadPoint(key.bytes());
  if (!point) return false;
  return secp256k1_ecdsa_verify(ctx, &lower, digest.data(), &*point) == 1;
}

}  // namespace zel
