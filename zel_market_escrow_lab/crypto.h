#pragma once
// Thin wrappers over OpenSSL, libsodium and libsecp256k1. No primitive is implemented here.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zel_market_escrow_lab/encoding.h"

namespace zel {

using Hash32 = std::array<std::uint8_t, 32>;
using Hash20 = std::array<std::uint8_t, 20>;

Hash32 sha256(ByteView data);
Hash32 sha256d(ByteView data);
Hash20 ripemd160(ByteView data);
// RIPEMD-160 of SHA-256.
Hash20 hash160(ByteView data);

// RFC 4648 standard alphabet with padding.
std::string base64Encode(ByteView data);
// Accepts only the canonical text: standard alphabet, exact padding, no whitespace, and zero
// unused bits in a padded last group, so that the bytes encode back to the identical text.
[[nodiscard]] std::optional<Bytes> base64Decode(std::string_view text);

// Owning buffer for secret bytes: zeroed on destruction and on wipe(), never copied by accident.
class SecretBytes {
 public:
  SecretBytes() = default;
  explicit SecretBytes(std::size_t size);
  explicit SecretBytes(ByteView data);
  ~SecretBytes();
  SecretBytes(SecretBytes&& other) noexcept;
  SecretBytes& operator=(SecretBytes&& other) noexcept;
  SecretBytes(const SecretBytes&) = delete;
  SecretBytes& operator=(const SecretBytes&) = delete;

  std::uint8_t* data() noexcept { return data_; }
  const std::uint8_t* data() const noexcept { return data_; }
  std::size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }
  ByteView view() const noexcept { return {data_, size_}; }
  std::span<std::uint8_t> span() noexcept { return {data_, size_}; }
  // Zeroes and releases the buffer.
  void wipe() noexcept;

 private:
  std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
};

// Told of every guarded secret buffer once it exists and just before it is released, so the
// platform can keep secret memory out of crash reports. Installed once at start, before any
// secret exists; empty members are skipped.
struct SecretMemoryObserver {
  void (*created)(const void* data, std::size_t size) noexcept = nullptr;
  void (*releasing)(const void* data) noexcept = nullptr;
};
void observeSecretMemory(SecretMemoryObserver observer) noexcept;

// Zeroes memory in a way the compiler cannot drop.
void wipeMemory(void* data, std::size_t size) noexcept;
// Zeroes and clears a string that held secret text.
void wipeString(std::string& text) noexcept;

// Secret text (a passphrase, an unsealed record) in wiping storage: zeroed when dropped, moved
// without leaving a copy behind, never copied by accident.
class SecretText {
 public:
  SecretText() = default;
  // Takes the bytes as they are, without another copy.
  explicit SecretText(SecretBytes bytes) noexcept : bytes_(std::move(bytes)) {}
  // Copies the text and wipes the source at once, also when the copy fails.
  explicit SecretText(std::string& source) : bytes_(takeFrom(source)) {}
  static SecretText copyOf(std::string_view text) { return SecretText(SecretBytes(asBytes(text))); }

  SecretText copy() const { return copyOf(view()); }
  std::string_view view() const noexcept {
    return {reinterpret_cast<const char*>(bytes_.data()), bytes_.size()};
  }
  friend bool operator==(const SecretText& a, const SecretText& b) noexcept {
    return a.view() == b.view();
  }
  friend bool operator==(const SecretText& a, std::string_view b) noexcept { return a.view() == b; }

 private:
  static SecretBytes takeFrom(std::string& source) {
    struct WipeSource {
      std::string& text;
      ~WipeSource() { wipeString(text); }
    } wipe{source};
    return SecretBytes(asBytes(source));
  }
  SecretBytes bytes_;
};

// Bytes from the operating system's secure random source.
void randomBytes(std::span<std::uint8_t> out);
SecretBytes randomSecret(std::size_t size);

// RFC 7914 scrypt. Throws std::runtime_error when the derivation cannot run (out of memory).
SecretBytes scrypt(ByteView password, ByteView salt, std::uint64_t n, std::uint32_t r,
                   std::uint32_t p, std::size_t length);

// AES-256-GCM with a 16-byte tag. seal gives ciphertext followed by the tag.
Bytes aesGcmSeal(ByteView key, ByteView nonce, ByteView associatedData, ByteView plaintext);
// Gives nothing when the tag does not match or the input is shorter than a tag.
[[nodiscard]] std::optional<SecretBytes> aesGcmOpen(ByteView key, ByteView nonce,
                                                    ByteView associatedData, ByteView sealed);

// The secp256k1 group order n, big-endian. The one copy of the constant.
inline constexpr Hash32 kCurveOrder = {
    0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xfe,
    0xba, 0xae, 0xdc, 0xe6, 0xaf, 0x48, 0xa0, 0x3b, 0xbf, 0xd2, 0x5e, 0x8c, 0xd0, 0x36, 0x41, 0x41};

class PublicKey {
 public:
  // A 33-byte compressed SEC1 point that lies on the curve; anything else gives nothing.
  [[nodiscard]] static std::optional<PublicKey> parse(ByteView compressed);
  // "^0[23][a-f0-9]{64}$" and on the curve.
  [[nodiscard]] static std::optional<PublicKey> parseHex(std::string_view text);

  const std::array<std::uint8_t, 33>& bytes() const noexcept { return bytes_; }
  std::string hex() const;
  // This point plus tweak·G; nothing when the tweak is not below n or the sum is infinity.
  [[nodiscard]] std::optional<PublicKey> tweakAdd(const Hash32& tweak) const;

  friend bool operator==(const PublicKey&, const PublicKey&) = default;

 private:
  friend class PrivateKey;  // derives points that need no second on-curve check
  explicit PublicKey(const std::array<std::uint8_t, 33>& bytes) : bytes_(bytes) {}
  std::array<std::uint8_t, 33> bytes_{};
};

class PrivateKey {
 public:
  // 32 big-endian bytes with 1 <= k < n; anything else gives nothing.
  [[nodiscard]] static std::optional<PrivateKey> fromBytes(ByteView bytes);

  PrivateKey(PrivateKey&&) noexcept = default;
  PrivateKey& operator=(PrivateKey&&) noexcept = default;

  ByteView bytes() const noexcept { return secret_.view(); }
  PublicKey publicKey() const;
  // (k + tweak) mod n; nothing when the tweak is not below n or the sum is zero.
  [[nodiscard]] std::optional<PrivateKey> tweakAdd(const Hash32& tweak) const;
  // The signer's one signature primitive over 32 given bytes: RFC 6979 nonce, repeated with the
  // big-endian counter as extra data until r fits 32 bytes, low S, strict DER, self-verified.
  Bytes signDigest(const Hash32& digest) const;

 private:
  explicit PrivateKey(SecretBytes secret) : secret_(std::move(secret)) {}
  SecretBytes secret_;
};

// key = (key + tweak) mod n in place, for callers that decide where the secret sum lives and
// wipe that buffer themselves. False when key is not a valid secret key, tweak is not below n
// or the sum is zero; the buffer then holds no usable key.
[[nodiscard]] bool secretKeyTweakAdd(std::span<std::uint8_t, 32> key, const Hash32& tweak);

struct EcdsaSignature {
  Hash32 r{};
  Hash32 s{};
};

// Strict DER (BIP 66): layout, minimal non-negative integers, no trailing bytes. Values are
// not range-checked here.
[[nodiscard]] std::optional<EcdsaSignature> parseStrictDer(ByteView der);
// ECDSA verification of a strict-DER signature over 32 given bytes. With lowS required a
// signature whose s is above n/2 fails; otherwise it is normalised before verifying.
enum class LowS { required, allowed };
[[nodiscard]] bool verifyDigestSignature(const PublicKey& key, const Hash32& digest, ByteView der,
                                         LowS lowS = LowS::required);

}  // namespace zel
