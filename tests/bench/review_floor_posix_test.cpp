// The benchmark floors stand for the cryptographic work of a review. Here the calls a real
// review makes into OpenSSL's digests and libsecp256k1 are recorded with their inputs and
// compared with the calls its floor makes: a review that starts hashing one more text, or stops
// verifying a signature, fails here until the floor's list follows it.
//
// The recorders replace the libraries' entry points for this program only: the dynamic linker
// binds the signer library's calls to this executable's definitions first, and each recorder
// forwards to the library's own. The product is built and runs as shipped. POSIX only: a
// Windows DLL's imports cannot be taken over this way.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <secp256k1.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "bench/review_floor.h"

namespace {

struct Call {
  std::string primitive;
  std::string input;
  auto operator<=>(const Call&) const = default;
};

bool gRecording = false;
std::vector<Call> gCalls;

void record(const char* primitive, std::initializer_list<std::string_view> parts) {
  if (!gRecording) return;
  std::string input;
  for (const std::string_view part : parts) input += part;
  gCalls.push_back({primitive, std::move(input)});
}

std::string_view bytesAt(const void* data, std::size_t size) {
  return {static_cast<const char*>(data), size};
}

// The next definition after this program's: the library's own.
template <class Function>
Function library(const char* name) {
  void* found = dlsym(RTLD_NEXT, name);
  if (found == nullptr) std::abort();
  return reinterpret_cast<Function>(found);
}

}  // namespace

extern "C" {

int EVP_Digest(const void* data, size_t count, unsigned char* md, unsigned int* size,
               const EVP_MD* type, ENGINE* impl) {
  static const auto real = library<decltype(&EVP_Digest)>("EVP_Digest");
  const int nid = EVP_MD_get_type(type);
  record(nid == NID_sha256      ? "SHA-256"
         : nid == NID_ripemd160 ? "RIPEMD-160"
                                : "other digest",
         {bytesAt(data, count)});
  return real(data, count, md, size, type, impl);
}

int secp256k1_ec_pubkey_parse(const secp256k1_context* ctx, secp256k1_pubkey* pubkey,
                              const unsigned char* input, size_t inputlen) {
  static const auto real =
      library<decltype(&secp256k1_ec_pubkey_parse)>("secp256k1_ec_pubkey_parse");
  record("key decoding", {bytesAt(input, inputlen)});
  return real(ctx, pubkey, input, inputlen);
}

int secp256k1_ec_pubkey_tweak_add(const secp256k1_context* ctx, secp256k1_pubkey* pubkey,
                                  const unsigned char* tweak32) {
  static const auto real =
      library<decltype(&secp256k1_ec_pubkey_tweak_add)>("secp256k1_ec_pubkey_tweak_add");
  record("tweak addition", {bytesAt(pubkey->data, 64), bytesAt(tweak32, 32)});
  return real(ctx, pubkey, tweak32);
}

int secp256k1_ecdsa_verify(const secp256k1_context* ctx, const secp256k1_ecdsa_signature* sig,
                           const unsigned char* msghash32, const secp256k1_pubkey* pubkey) {
  static const auto real = library<decltype(&secp256k1_ecdsa_verify)>("secp256k1_ecdsa_verify");
  record("verification",
         {bytesAt(sig->data, 64), bytesAt(msghash32, 32), bytesAt(pubkey->data, 64)});
  return real(ctx, sig, msghash32, pubkey);
}

// Work no review should do; recorded so that it could not hide from the comparison.
int secp256k1_ec_pubkey_create(const secp256k1_context* ctx, secp256k1_pubkey* pubkey,
                               const unsigned char* seckey) {
  static const auto real =
      library<decltype(&secp256k1_ec_pubkey_create)>("secp256k1_ec_pubkey_create");
  record("key derivation", {});
  return real(ctx, pubkey, seckey);
}

int secp256k1_ecdsa_sign(const secp256k1_context* ctx, secp256k1_ecdsa_signature* sig,
                         const unsigned char* msghash32, const unsigned char* seckey,
                         secp256k1_nonce_function noncefp, const void* ndata) {
  static const auto real = library<decltype(&secp256k1_ecdsa_sign)>("secp256k1_ecdsa_sign");
  record("signing", {bytesAt(msghash32, 32)});
  return real(ctx, sig, msghash32, seckey, noncefp, ndata);
}

}  // extern "C"

namespace zel {
namespace {

std::vector<Call> callsOf(const std::function<void()>& work) {
  gCalls.clear();
  gRecording = true;
  work();
  gRecording = false;
  std::vector<Call> calls = std::move(gCalls);
  std::sort(calls.begin(), calls.end());
  return calls;
}

std::map<std::string, int> countsOf(const std::vector<Call>& calls) {
  std::map<std::string, int> counts;
  for (const Call& call : calls) ++counts[call.primitive];
  return counts;
}

std::string shown(const Call& call) {
  const bool printable = std::all_of(call.input.begin(), call.input.end(),
                                     [](char c) { return c >= 0x20 && c < 0x7f; });
  const std::string input = printable ? call.input : hexEncode(asBytes(call.input));
  return call.primitive + " of " + input.substr(0, 120) + (input.size() > 120 ? "..." : "");
}

// Every call of one side that the other side does not make as often.
std::vector<Call> missingFrom(const std::vector<Call>& side, const std::vector<Call>& other) {
  std::vector<Call> missing;
  std::set_difference(side.begin(), side.end(), other.begin(), other.end(),
                      std::back_inserter(missing));
  return missing;
}

::testing::AssertionResult sameCalls(const std::vector<Call>& review,
                                     const std::vector<Call>& floor) {
  const std::vector<Call> onlyReview = missingFrom(review, floor);
  const std::vector<Call> onlyFloor = missingFrom(floor, review);
  if (onlyReview.empty() && onlyFloor.empty()) return ::testing::AssertionSuccess();
  auto failure = ::testing::AssertionFailure();
  for (const Call& call : onlyReview) failure << "\n  only the review: " << shown(call);
  for (const Call& call : onlyFloor) failure << "\n  only the floor: " << shown(call);
  return failure;
}

// The recorders see the primitives at all: without this, a review and a floor that both record
// nothing would agree.
TEST(ReviewFloor, RecordsEachPrimitiveCall) {
  const std::string key = test::fixturePublicKey("seller");
  const auto calls = callsOf([&] {
    (void)sha256(asBytes("abc"));
    (void)hash160(asBytes("key"));
    (void)PublicKey::parseHex(key)->tweakAdd(sha256(asBytes("tweak")));
  });
  EXPECT_EQ(countsOf(calls),
            (std::map<std::string, int>{
                {"RIPEMD-160", 1}, {"SHA-256", 3}, {"key decoding", 2}, {"tweak addition", 1}}));
  EXPECT_TRUE(std::binary_search(calls.begin(), calls.end(), Call{"SHA-256", "abc"}));
}

template <class Case>
void expectFloorMatchesReview(const Case& c) {
  (void)c.review();  // one-time set-up (digest fetches, the curve context) out of the way
  const std::vector<Call> review = callsOf([&] { (void)c.review(); });
  const std::vector<Call> floor = callsOf([&] { c.floor.run(); });
  ASSERT_GT(review.size(), 100u);
  EXPECT_EQ(countsOf(review), countsOf(floor));
  EXPECT_TRUE(sameCalls(review, floor));
}

TEST(ReviewFloor, FundingFloorMakesTheCallsOfTheFundingReview) {
  expectFloorMatchesReview(bench::FundingBenchCase());
}

TEST(ReviewFloor, SpendFloorMakesTheCallsOfTheSpendReview) {
  expectFloorMatchesReview(bench::SpendBenchCase());
}

}  // namespace
}  // namespace zel
