// Hashes, encodings, secret buffers, scrypt and AES-256-GCM. Keys and signatures live in
// crypto_keys.cpp.
#include "zel_market_escrow_lab/crypto.h"

#include <openssl/evp.h>
#include <openssl/provider.h>
#include <sodium.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <memory>
#include <new>
#include <stdexcept>

namespace zel {
namespace {

void ensureSodium() {
  static const bool ready = [] {
    if (sodium_init() < 0) throw std::runtime_error("libsodium could not be initialised");
    return true;
  }();
  (void)ready;
}

// Digests are fetched once; the implicit fetch behind EVP_sha256() would repeat the provider
// lookup on every call.
const EVP_MD* fetchDigest(const char* name) {
  EVP_MD* md = EVP_MD_fetch(nullptr, name, nullptr);
  if (md == nullptr) {
    // Builds whose default provider lacks RIPEMD-160 keep it in the legacy provider.
    OSSL_PROVIDER_load(nullptr, "legacy");
    OSSL_PROVIDER_load(nullptr, "default");
    md = EVP_MD_fetch(nullptr, name, nullptr);
  }
  if (md == nullptr) throw std::runtime_error("digest unavailable");
  return md;
}

const EVP_MD* sha256Md() {
  static const EVP_MD* md = fetchDigest("SHA256");
  return md;
}

const EVP_MD* ripemd160Md() {
  static const EVP_MD* md = fetchDigest("RIPEMD160");
  return md;
}

template <std::size_t N>
std::array<std::uint8_t, N> digest(const EVP_MD* md, ByteView data) {
  static const std::uint8_t empty = 0;
  std::array<std::uint8_t, N> out{};
  unsigned int length = 0;
  const void* input = data.empty() ? &empty : data.data();
  if (EVP_Digest(input, data.size(), out.data(), &length, md, nullptr) != 1 || length != N) {
    throw std::runtime_error("digest failed");
  }
  return out;
}

const EVP_CIPHER* aesGcmCipher() {
  static const EVP_CIPHER* cipher = [] {
    EVP_CIPHER* c = EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr);
    if (c == nullptr) throw std::runtime_error("AES-256-GCM unavailable");
    return c;
  }();
  return cipher;
}

constexpr std::size_t kGcmKeySize = 32;
constexpr std::size_t kGcmTagSize = 16;
// OpenSSL 3 keeps at most 128 IV bytes in its GCM context.
constexpr std::size_t kGcmMaxNonceSize = 128;

struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* ctx) const noexcept { EVP_CIPHER_CTX_free(ctx); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

void checkGcmArguments(ByteView key, ByteView nonce, std::size_t dataSize,
                       std::size_t associatedSize) {
  if (key.size() != kGcmKeySize) throw std::invalid_argument("AES-256-GCM key must be 32 bytes");
  if (nonce.empty() || nonce.size() > kGcmMaxNonceSize) {
    throw std::invalid_argument("AES-256-GCM nonce must be 1 to 128 bytes");
  }
  if (dataSize > INT_MAX || associatedSize > INT_MAX) {
    throw std::invalid_argument("AES-256-GCM input too large");
  }
}

// Sets up cipher, nonce length, key and nonce, then feeds the associated data.
CipherCtx startGcm(bool encrypt, ByteView key, ByteView nonce, ByteView associatedData) {
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  if (!ctx) throw std::bad_alloc();
  const int enc = encrypt ? 1 : 0;
  int unused = 0;
  const bool ok =
      EVP_CipherInit_ex(ctx.get(), aesGcmCipher(), nullptr, nullptr, nullptr, enc) == 1 &&
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(nonce.size()),
                          nullptr) == 1 &&
      EVP_CipherInit_ex(ctx.get(), nullptr, nullptr, key.data(), nonce.data(), enc) == 1 &&
      (associatedData.empty() ||
       EVP_CipherUpdate(ctx.get(), nullptr, &unused, associatedData.data(),
                        static_cast<int>(associatedData.size())) == 1);
  if (!ok) throw std::runtime_error("AES-256-GCM setup failed");
  return ctx;
}

std::atomic<void (*)(const void*, std::size_t) noexcept> secretCreated{nullptr};
std::atomic<void (*)(const void*) noexcept> secretReleasing{nullptr};

}  // namespace

Hash32 sha256(ByteView data) {
  return digest<32>(sha256Md(), data);
}

Hash32 sha256d(ByteView data) {
  const Hash32 first = sha256(data);
  return sha256(first);
}

Hash20 ripemd160(ByteView data) {
  return digest<20>(ripemd160Md(), data);
}

Hash20 hash160(ByteView data) {
  const Hash32 first = sha256(data);
  return ripemd160(first);
}

std::string base64Encode(ByteView data) {
  // Whole 3-byte groups per call keep every chunk but the last free of padding and within the
  // int that OpenSSL takes.
  constexpr std::size_t kChunk = std::size_t{3} << 28;
  std::string out(4 * ((data.size() + 2) / 3) + 1, '\0');  // EVP_EncodeBlock adds a NUL
  auto* cursor = reinterpret_cast<unsigned char*>(out.data());
  for (std::size_t at = 0; at < data.size(); at += kChunk) {
    const std::size_t length = std::min(kChunk, data.size() - at);
    cursor += EVP_EncodeBlock(cursor, data.data() + at, static_cast<int>(length));
  }
  out.pop_back();
  return out;
}

std::optional<Bytes> base64Decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  if (text.empty()) return Bytes{};
  // EVP_DecodeBlock reads "=" as a zero symbol wherever it stands, so padding may only be the
  // last one or two characters.
  const std::size_t pad = text.size() - std::min(text.find('='), text.size());
  if (pad > 2 || (pad == 2 && text.back() != '=')) {
    return std::nullopt;
  }
  constexpr std::size_t kChunk = std::size_t{4} << 28;
  const std::size_t whole = text.size() / 4 * 3;
  Bytes out(whole);
  const auto* input = reinterpret_cast<const unsigned char*>(text.data());
  for (std::size_t at = 0; at < text.size(); at += kChunk) {
    const std::size_t length = std::min(kChunk, text.size() - at);
    // Any symbol outside the standard alphabet fails the call, except that whitespace at either
    // end is skipped; a skipped character shows as fewer bytes than the length gives.
    const int written =
        EVP_DecodeBlock(out.data() + at / 4 * 3, input + at, static_cast<int>(length));
    if (written < 0 || static_cast<std::size_t>(written) != length / 4 * 3) return std::nullopt;
  }
  // The bits a padded last group leaves unused decode into the bytes the padding stands for;
  // only the encoder's own text has them zero.
  for (std::size_t i = whole - pad; i < whole; ++i) {
    if (out[i] != 0) return std::nullopt;
  }
  out.resize(whole - pad);
  return out;
}

SecretBytes::SecretBytes(std::size_t size) {
  if (size == 0) return;
  ensureSodium();
  // Guarded, locked pages: no swap, and an overrun faults instead of reading a neighbour.
  data_ = static_cast<std::uint8_t*>(sodium_malloc(size));
  if (data_ == nullptr) throw std::bad_alloc();
  sodium_memzero(data_, size);
  size_ = size;
  if (const auto created = secretCreated.load()) created(data_, size_);
}

SecretBytes::SecretBytes(ByteView data) : SecretBytes(data.size()) {
  if (!data.empty()) std::copy(data.begin(), data.end(), data_);
}

SecretBytes::~SecretBytes() {
  wipe();
}

SecretBytes::SecretBytes(SecretBytes&& other) noexcept : data_(other.data_), size_(other.size_) {
  other.data_ = nullptr;
  other.size_ = 0;
}

SecretBytes& SecretBytes::operator=(SecretBytes&& other) noexcept {
  if (this != &other) {
    wipe();
    data_ = other.data_;
    size_ = other.size_;
    other.data_ = nullptr;
    other.size_ = 0;
  }
  return *this;
}

void SecretBytes::wipe() noexcept {
  if (data_ != nullptr) {
    sodium_memzero(data_, size_);
    if (const auto releasing = secretReleasing.load()) releasing(data_);
    sodium_free(data_);  // zeroes again and releases the guard pages
  }
  data_ = nullptr;
  size_ = 0;
}

void observeSecretMemory(SecretMemoryObserver observer) noexcept {
  secretCreated.store(observer.created);
  secretReleasing.store(observer.releasing);
}

void wipeMemory(void* data, std::size_t size) noexcept {
  if (data != nullptr && size != 0) sodium_memzero(data, size);
}

void wipeString(std::string& text) noexcept {
  // The whole capacity, since a shorter value may sit on top of longer secret text.
  text.resize(text.capacity());
  wipeMemory(text.data(), text.size());
  text.clear();
}

void randomBytes(std::span<std::uint8_t> out) {
  ensureSodium();
  if (!out.empty()) randombytes_buf(out.data(), out.size());
}

SecretBytes randomSecret(std::size_t size) {
  SecretBytes secret(size);
  randomBytes(secret.span());
  return secret;
}

SecretBytes scrypt(ByteView password, ByteView salt, std::uint64_t n, std::uint32_t r,
                   std::uint32_t p, std::size_t length) {
  ensureSodium();
  if (length == 0) throw std::runtime_error("scrypt output length must be positive");
  static const std::uint8_t empty = 0;
  SecretBytes out(length);
  if (crypto_pwhash_scryptsalsa208sha256_ll(password.empty() ? &empty : password.data(),
                                            password.size(), salt.empty() ? &empty : salt.data(),
                                            salt.size(), n, r, p, out.data(), out.size()) != 0) {
    throw std::runtime_error("scrypt derivation failed");
  }
  return out;
}

Bytes aesGcmSeal(ByteView key, ByteView nonce, ByteView associatedData, ByteView plaintext) {
  checkGcmArguments(key, nonce, plaintext.size(), associatedData.size());
  CipherCtx ctx = startGcm(true, key, nonce, associatedData);
  Bytes out(plaintext.size() + kGcmTagSize);
  int written = 0;
  int finalWritten = 0;
  // An update with no output buffer would be taken as associated data, so skip empty input.
  const bool ok =
      (plaintext.empty() || EVP_EncryptUpdate(ctx.get(), out.data(), &written, plaintext.data(),
                                              static_cast<int>(plaintext.size())) == 1) &&
      EVP_EncryptFinal_ex(ctx.get(), out.data() + written, &finalWritten) == 1 &&
      static_cast<std::size_t>(written + finalWritten) == plaintext.size() &&
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kGcmTagSize),
                          out.data() + plaintext.size()) == 1;
  if (!ok) throw std::runtime_error("AES-256-GCM seal failed");
  return out;
}

std::optional<SecretBytes> aesGcmOpen(ByteView key, ByteView nonce, ByteView associatedData,
                                      ByteView sealed) {
  checkGcmArguments(key, nonce, sealed.size(), associatedData.size());
  if (sealed.size() < kGcmTagSize) return std::nullopt;
  const std::size_t size = sealed.size() - kGcmTagSize;
  CipherCtx ctx = startGcm(false, key, nonce, associatedData);
  // The tag is copied because OpenSSL's control call takes a mutable pointer.
  std::array<std::uint8_t, kGcmTagSize> tag{};
  std::copy(sealed.begin() + static_cast<std::ptrdiff_t>(size), sealed.end(), tag.begin());
  SecretBytes plain(size);
  // Scratch so an empty plaintext still has somewhere for the final call to write.
  std::uint8_t scratch[16] = {};
  int written = 0;
  int finalWritten = 0;
  const bool ok = (size == 0 || EVP_DecryptUpdate(ctx.get(), plain.data(), &written, sealed.data(),
                                                  static_cast<int>(size)) == 1) &&
                  EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(tag.size()),
                                      tag.data()) == 1 &&
                  EVP_DecryptFinal_ex(ctx.get(), size == 0 ? scratch : plain.data() + written,
                                      &finalWritten) == 1 &&
                  static_cast<std::size_t>(written + finalWritten) == size;
  if (!ok) return std::nullopt;  // plain is wiped as it goes out of scope
  return plain;
}

}  // namespace zel
