// Writes the seed corpus of every fuzz target from the fixture builders, so no corpus is kept
// as a blob in the repository:   zel_fuzz_seeds <folder>   gives <folder>/<target>/<seed>.
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "support/identity_fixture.h"
#include "support/market_fixture.h"
#include "support/spend_fixture.h"
#include "support/transfer_fixture.h"
#include "support/withdrawal_fixture.h"
#include "zel_escrow_desktop/public_transfer.h"

namespace {

using namespace zel;
namespace fs = std::filesystem;

// Maps each seed to one file at root/target/name. The generators below share a single instance and
// add to it under distinct names, so the order in which they run does not matter.
class Corpus {
 public:
  explicit Corpus(fs::path root) : root_(std::move(root)) {}

  // The folder is created on each call, which does nothing when it already exists. Opening
  // truncates, so a repeated target and name replaces the earlier seed, and binary mode keeps
  // newline bytes as given.
  void add(const std::string& target, const std::string& name, const std::string& bytes) {
    fs::create_directories(root_ / target);
    std::ofstream(root_ / target / name, std::ios::binary) << bytes;
  }
  // The iterator range keeps the full length, so zero bytes inside a transaction do not cut the
  // seed short.
  void add(const std::string& target, const std::string& name, const Bytes& bytes) {
    add(target, name, std::string(bytes.begin(), bytes.end()));
  }

 private:
  fs::path root_;
};

// Address and output script are switched together, because the script has to be the one the
// address stands for.
test::WithdrawalFixture withdrawalOf(bool scriptHash, bool witnessParent) {
  test::WithdrawalFixture f;
  if (scriptHash) {
    f.destination = std::string(test::kScriptHashAddress);
    f.destinationScript = std::string(test::kScriptHashScript);
  }
  f.witnessParent = witnessParent;
  return f;
}

void documents(Corpus& corpus) {
  const test::MarketFixture market;
  corpus.add("contract", "buyer-request", market.requestText("buyer"));
  corpus.add("funding", "buyer-request", market.fundingRequestText("buyer"));
  for (const char* scenario : {"release", "refund", "split-refund"}) {
    corpus.add("spend", scenario, test::decidedSpend(scenario).spendRequestText());
  }
  corpus.add("withdrawal", "key-hash", withdrawalOf(false, false).requestText());
  corpus.add("withdrawal", "script-hash", withdrawalOf(true, false).requestText());
  corpus.add("withdrawal", "witness-parent", withdrawalOf(false, true).requestText());
}

// Wraps each request once and gives the same text to three targets. The kind "funding" becomes
// transfer/funding, envelope/request-funding and json/transfer-funding; the prefixes keep these
// names apart from the other seeds of those targets.
void transfers(Corpus& corpus) {
  const test::SpendFixture market;
  const BuildSettings& settings = market.settings;
  const Json payout = market.build().request;
  const Json withdrawal = test::orderWithdrawalRequest(
      payout, test::withdrawalOf(payout, test::fixtureKey("buyer"), settings));
  const std::vector<std::pair<std::string, Json>> requests = {
      {"connect", test::connectRequest(settings, market.orderId, std::string(64, 'a'))},
      {"contract", market.request("buyer")},
      {"funding", market.fundingRequest("buyer")},
      {"spend", payout},
      {"withdrawal", withdrawal},
      {"resolution", test::resolutionRequest(payout)}};
  for (const auto& [kind, request] : requests) {
    const std::string text = test::transferText(request, settings);
    corpus.add("transfer", kind, text);
    corpus.add("envelope", "request-" + kind, text);
    corpus.add("json", "transfer-" + kind, text);
  }
  const std::string proof = compactText(market.proof("buyer"));
  corpus.add("envelope", "approval-contract", proof);
  corpus.add("envelope", "approval-funding", compactText(market.fundingProof("buyer")));
  corpus.add("envelope", "return-contract", DesktopPublicTransfer::returnEnvelope(proof));
}

void transactions(Corpus& corpus) {
  const test::SpendFixture release;
  const test::SpendFixture split = test::decidedSpend("split-refund");
  corpus.add("transaction", "payout", release.spendTransaction().serialize());
  corpus.add("transaction", "payout-two-outputs", split.spendTransaction().serialize());
  corpus.add("transaction", "parent", withdrawalOf(false, false).parent().serialize());
  corpus.add("transaction", "witness-parent", withdrawalOf(false, true).parent().serialize());
  corpus.add("transaction", "withdrawal", withdrawalOf(true, false).unsignedBytes());

  // The PSBT target picks its form by the lowest bit of the first byte: 0 makes it base64-encode
  // the rest, 1 makes it read the rest as text. Each payout is therefore stored in both forms, as
  // bytes-release and text-release for the first.
  for (const auto& [name, fixture] : {std::pair{"release", release}, std::pair{"split", split}}) {
    const auto bytes = base64Decode(fixture.build().psbt);
    // The leading zero byte is built by count, since a string made from the literal "\0" would be
    // empty and the form byte would be lost.
    corpus.add("psbt", std::string("bytes-") + name,
               std::string(1, '\0') + std::string(bytes->begin(), bytes->end()));
    corpus.add("psbt", std::string("text-") + name, "\x01" + fixture.build().psbt);
  }
  // Takes the seller's signature from the release fixture, which is default-constructed like this
  // one. The hook captures by reference, so release must outlive the build call below.
  test::SpendFixture cosigned;
  cosigned.editInputMap = [&](test::SpendMap& map) {
    map.push_back(release.partialSignature("seller"));
  };
  corpus.add("psbt", "text-cosigned", "\x01" + cosigned.build().psbt);
}

void identities(Corpus& corpus) {
  const BuildSettings settings = test::fixtureSettings();
  const std::string backup =
      test::backupOf(test::fixtureKey("buyer"), "fixture passphrase, sixteen+ bytes", settings);
  // One backup in three layouts, so the seeds differ in whitespace and member order but not in
  // content.
  corpus.add("backup", "compact", backup);
  corpus.add("backup", "indented", displayText(parseJson(backup)));
  corpus.add("backup", "sorted", canonicalText(parseJson(backup)));
  corpus.add("json", "backup", backup);

  corpus.add("address", "key-hash", std::string(test::kKeyHashAddress));
  corpus.add("address", "script-hash", std::string(test::kScriptHashAddress));
  corpus.add("address", "own", test::WithdrawalFixture::ownAddress());
  const Bytes program(32, 0x5a);
  corpus.add("address", "bech32m-v1",
             test::segwitAddress("bc", 1, program, test::Checksum::bech32m));
  corpus.add("address", "testnet", test::segwitAddress("tb", 0, Bytes(20, 0x11)));
}

void json(Corpus& corpus) {
  // By code units the outer names sort as B, _, a, b (0x42, 0x5F, 0x61, 0x62), and the nested
  // objects need sorting as well.
  corpus.add("json", "sorting", R"({"b":1,"a":{"d":[{"z":0,"y":1}],"c":null},"B":2,"_":3})");
  corpus.add("json", "escapes", "{\"s\":\"line\\nfeed\\ttab\\u0001 \\u00e9 \\ud83d\\ude00 /\"}");
  // The floats in this array make the JSON target skip its comparison with nlohmann's writer.
  corpus.add("json", "numbers", "[0,-1,1.0,100.0,1e21,1.5e-7,123456789012345678,-0.0,2.5e300]");
  corpus.add("json", "astral-keys", "{\"\\ud83d\\ude00\":1,\"\\uffff\":2,\"a\":3}");
  corpus.add("json", "duplicate", R"({"a":1,"b":2,"a":3})");
  // Covers a lone low half, a low half before a high one, a valid pair followed by a spare low
  // half, and upper-case hex digits, in names as well as values.
  corpus.add("json", "unpaired-surrogates",
             R"({"t":"a\udc00","\ud800":["\udfff\ud800x","\ud83d\ude00\ude00"],"\uDBFF":1})");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: zel_fuzz_seeds <folder>\n";
    return 2;
  }
  Corpus corpus{fs::path(argv[1])};
  documents(corpus);
  transfers(corpus);
  transactions(corpus);
  identities(corpus);
  json(corpus);
  return 0;
}
