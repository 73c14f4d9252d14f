// The digest of a contract-request-sized document, against nlohmann's own compact dump of it,
// and the reader against nlohmann's over its text.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "zel_escrow_rehearsal/documents/shared_order.h"

namespace {

using zel::Json;

// Deterministic filler, so every run measures the same document.
class Filler {
 public:
  // Each digit uses one generator step and keeps its low four bits, so hex(64) advances the state
  // 64 times. Adding or reordering calls therefore changes the filler that follows.
  std::string hex(std::size_t digits) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(digits);
    for (std::size_t i = 0; i < digits; ++i) text.push_back(kDigits[next() & 0xF]);
    return text;
  }
  // The remainder lies in 0 to below - 1, so below must not be zero.
  std::uint64_t number(std::uint64_t below) { return next() % below; }

 private:
  std::uint64_t next() {
    // The unsigned product wraps modulo 2^64, which C++ defines, so the sequence is the same on
    // every platform. The shift then drops the low 33 bits and leaves a 31-bit value.
    state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
    return state_ >> 33;
  }
  std::uint64_t state_ = 42;
};

// About 40,000 characters: a request with parties, nested terms, line items and free text,
// its members written in a non-sorted order as a website would.
Json contractRequest() {
  Filler fill;
  Json request = Json::object();
  request["schema"] = "zel-production-contract-request-v1";
  request["origin"] = "https://market.zel.example";
  request["orderId"] =
      fill.hex(8) + "-" + fill.hex(4) + "-" + fill.hex(4) + "-" + fill.hex(4) + "-" + fill.hex(12);
  request["chainProfile"] = zel::chainProfile();
  request["challenge"] = {
      {"nonce", fill.hex(64)}, {"issuedAt", 1767225600000}, {"expiresAt", 1767226500000}};
  Json parties = Json::object();
  for (const char* role : {"seller", "buyer", "market"}) {
    // Two prefix digits and 64 filler digits give the 66-character length of a compressed key in
    // hex; nothing here decodes it as a point.
    parties[role] = {{"publicKey", "02" + fill.hex(64)},
                     {"orderKey", "03" + fill.hex(64)},
                     {"displayName", std::string("Party \u00e9 ") + role},
                     {"proofHash", fill.hex(64)}};
  }
  request["parties"] = parties;
  Json items = Json::array();
  // The array is serialized again before each pass, and items are added while that text is under
  // 38000 bytes. The remaining members bring the request to about 40,000. This repeated work runs
  // only while the document is built.
  for (int i = 0; items.dump().size() < 38000; ++i) {
    // The quotes, line break, tab and euro sign in each title make writers and readers handle
    // escapes and multi-byte characters, not just plain ASCII.
    items.push_back({{"sku", "item-" + std::to_string(i)},
                     {"title", "Hand-made article number " + std::to_string(i) +
                                   " \"limited\"\nwith notes\tand a \u20ac price"},
                     {"quantity", fill.number(20) + 1},
                     {"unitSats", std::to_string(fill.number(100000000))},
                     {"attributes",
                      {{"weightGrams", fill.number(5000)},
                       {"fragile", i % 3 == 0},
                       {"origin", nullptr},
                       {"digest", fill.hex(64)}}}});
  }
  request["terms"] = {
      {"items", items},          {"totalSats", std::to_string(fill.number(2100000000000))},
      {"feeSats", "1500"},       {"deliveryDays", 14},
      {"disputeWindowDays", 30}, {"notes", "Shipping within the EU; tracked parcel."}};
  request["contractHash"] = fill.hex(64);
  request["preflightHash"] = fill.hex(64);
  return request;
}

// Built on the first call and then shared. Each benchmark calls this before its loop, so
// construction stays out of the measured time.
const Json& request40k() {
  static const Json value = contractRequest();
  return value;
}

void BM_digest_request40k(benchmark::State& state) {
  const Json& value = request40k();
  for (auto _ : state) benchmark::DoNotOptimize(zel::digest(value));
  // Counted after the loop, so this extra serialization is not timed.
  state.counters["chars"] = static_cast<double>(zel::canonicalText(value).size());
}
BENCHMARK(BM_digest_request40k)->Unit(benchmark::kMicrosecond);

void BM_nlohmann_dump_request40k(benchmark::State& state) {
  const Json& value = request40k();
  for (auto _ : state) benchmark::DoNotOptimize(value.dump());
  state.counters["chars"] = static_cast<double>(value.dump().size());
}
BENCHMARK(BM_nlohmann_dump_request40k)->Unit(benchmark::kMicrosecond);

// The signer's reader against nlohmann's over the same text.
void BM_parse_request40k(benchmark::State& state) {
  // Serialized once before the loop, so only parsing is timed.
  const std::string text = zel::compactText(request40k());
  for (auto _ : state) benchmark::DoNotOptimize(zel::parseJson(text));
  state.counters["chars"] = static_cast<double>(text.size());
}
BENCHMARK(BM_parse_request40k)->Unit(benchmark::kMicrosecond);

void BM_nlohmann_parse_request40k(benchmark::State& state) {
  // Made by the same compactText call as for the other reader, not by dump(), so both benchmarks
  // parse identical input and report equal chars.
  const std::string text = zel::compactText(request40k());
  for (auto _ : state) benchmark::DoNotOptimize(Json::parse(text));
  state.counters["chars"] = static_cast<double>(text.size());
}
BENCHMARK(BM_nlohmann_parse_request40k)->Unit(benchmark::kMicrosecond);

}  // namespace
