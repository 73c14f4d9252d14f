// Raw scrypt at the backup parameters, through both libraries, so the choice of libsodium stays
// measured.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <sodium.h>

#include <array>
#include <cstdint>

namespace {

// Each benchmark times one scrypt derivation per iteration, sodium and OpenSSL in turn. Both use
// these cost constants and the same password and salt bytes and fill a 32-byte output, so a change
// to one input must be made in both functions or the times stop being comparable.
constexpr std::uint64_t kN = 32768;
constexpr std::uint32_t kR = 8;
constexpr std::uint32_t kP = 1;

void BM_raw_scrypt_sodium(benchmark::State& state) {
  // sodium_init returns 1 when the library is already initialized, so only a negative value is a
  // failure.
  if (sodium_init() < 0) {
    state.SkipWithError("sodium_init failed");
    return;
  }
  const std::array<std::uint8_t, 16> password{1, 2,  3,  4,  5,  6,  7,  8,
                                              9, 10, 11, 12, 13, 14, 15, 16};
  const std::array<std::uint8_t, 16> salt{16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1};
  std::array<std::uint8_t, 32> out{};
  for (auto _ : state) {
    // The low-level call takes N, r and p directly and reports success as 0, whereas
    // EVP_PBE_scrypt reports it as 1.
    if (crypto_pwhash_scryptsalsa208sha256_ll(password.data(), password.size(), salt.data(),
                                              salt.size(), kN, kR, kP, out.data(),
                                              out.size()) != 0) {
      state.SkipWithError("scrypt failed");
      break;
    }
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_raw_scrypt_sodium)->Unit(benchmark::kMillisecond);

void BM_raw_scrypt_openssl(benchmark::State& state) {
  const std::array<unsigned char, 16> password{1, 2,  3,  4,  5,  6,  7,  8,
                                               9, 10, 11, 12, 13, 14, 15, 16};
  const std::array<unsigned char, 16> salt{16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1};
  std::array<unsigned char, 32> out{};
  // The main scrypt table takes 128 * r * N = 128 * 8 * 32768 bytes, which is 32 MiB, and fits
  // under this limit with its smaller buffers.
  constexpr std::uint64_t kMaxMem = 64ull * 1024 * 1024;  // below this OpenSSL refuses N=32768
  for (auto _ : state) {
    if (EVP_PBE_scrypt(reinterpret_cast<const char*>(password.data()), password.size(), salt.data(),
                       salt.size(), kN, kR, kP, kMaxMem, out.data(), out.size()) != 1) {
      state.SkipWithError("EVP_PBE_scrypt failed");
      break;
    }
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_raw_scrypt_openssl)->Unit(benchmark::kMillisecond);

}  // namespace
