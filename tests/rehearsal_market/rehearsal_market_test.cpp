// The rehearsal market against the buyer's signer: every request it writes is accepted by the
// signer's document layer, every approval the signer makes is accepted back, and an approval
// that breaks one rule is refused by the check named for that rule, with nothing recorded.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <regex>

#include "rehearsal_market/market_steps.h"
#include "rehearsal_run.h"
#include "support/damaged_copies.h"
#include "support/escrow_psbt_fixture.h"
#include "support/market_fixture.h"
#include "support/withdrawal_fixture.h"
#include "zel_escrow_rehearsal/documents/production_contract.h"
#include "zel_escrow_rehearsal/session/production_transfer.h"
#include "zel_market_escrow_lab/escrow_signer.h"

namespace zel::test {
namespace {

using ::testing::HasSubstr;

std::string codeIn(const std::string& out) {
  // The group takes exactly 19 lower-case hex digits and spaces, which fits four groups of four
  // with three spaces between them (16 + 3). Without a match the result is empty, which the
  // comparison with the signer's code then reports.
  static const std::regex code("Transfer code \\(the order page shows it\\): ([0-9a-f ]{19})");
  std::smatch match;
  return std::regex_search(out, match, code) ? match[1].str() : std::string();
}

// Issues the step, has the signer approve its file, and accepts the approval.
void exchange(RehearsalRun& run, const std::string& step, std::vector<std::string> rest = {}) {
  // The ASSERTs in this helper leave only the helper. The calling test goes on, so after one
  // failed exchange the later steps may fail as well.
  const auto issued = run.step(step, std::move(rest));
  ASSERT_EQ(issued.code, 0) << issued.err;
  // The command is called "withdraw" but its request is filed as "withdrawal"; the other steps use
  // one word for both.
  const std::string file = rehearsal::requestFileName(step == "withdraw" ? "withdrawal" : step);
  EXPECT_EQ(codeIn(issued.out), run.signerCode(file)) << "the signer shows the market's code";
  const auto accepted = run.accept(run.approve(file));
  ASSERT_EQ(accepted.code, 0) << accepted.out << accepted.err;
  EXPECT_THAT(accepted.out, HasSubstr("The website records:"));
}

TEST(RehearsalMarket, EveryStepIsAcceptedByTheSignerAndItsApprovalBackByTheMarket) {
  RehearsalRun run;
  // Connect does not go through exchange because it needs the enrollment, and its approval comes
  // back as a link here.
  const auto connected = run.step("connect", {run.enrollment()});
  ASSERT_EQ(connected.code, 0) << connected.err;
  EXPECT_EQ(codeIn(connected.out), run.signerCode("1-connect-request.json"));
  // The connect approval travels back as the return link the signer opens.
  const auto linked = run.step("accept", {run.returnLink(run.approve("1-connect-request.json"))});
  ASSERT_EQ(linked.code, 0) << linked.out << linked.err;
  EXPECT_THAT(linked.out, HasSubstr("ok      return page"));

  // The clock moves between steps but stays far below the 900000 at which a contract approval is
  // refused as expired.
  run.now += 30000;
  exchange(run, "contract");
  run.now += 30000;
  exchange(run, "funding");
  // One funded order rehearses all three payouts in turn, so none of them closes the order to the
  // others. The withdrawal can follow because the refund is among them.
  for (const auto& [payout, rest] : std::vector<std::pair<std::string, std::vector<std::string>>>{
           {"release", {}}, {"refund", {}}, {"split", {"100000"}}}) {
    SCOPED_TRACE(payout);
    exchange(run, payout, rest);
  }
  exchange(run, "withdraw", {std::string(kKeyHashAddress), "700"});

  const std::string status = run.step("status").out;
  EXPECT_THAT(status, HasSubstr("This order is finished"));
  EXPECT_THAT(status, ::testing::Not(HasSubstr("Next:")));
  // Seven approvals are expected: connect, contract, funding, release, refund, split and
  // withdrawal.
  const std::regex approved("approved, recorded at");
  EXPECT_EQ(std::distance(std::sregex_iterator(status.begin(), status.end(), approved),
                          std::sregex_iterator()),
            7)
      << status;
}

// The funding step names the deposit address the signer shows for the same contract.
TEST(RehearsalMarket, TheFundingStepNamesTheSignersEscrowAddress) {
  RehearsalRun run;
  run.through("contract");
  const auto issued = run.step("funding");
  ASSERT_EQ(issued.code, 0) << issued.err;
  const Json record = parseJson(run.read("order.json"));
  // The contract comes from the request the market recorded, and the signer's own code derives the
  // address from it, so the two sides are computed apart and must agree.
  const Json& contract = record.at("steps").at("contract").at("request").at("contract");
  EXPECT_THAT(issued.out, HasSubstr(ProductionContractReview::escrowAddress(contract)));
}

// The payout the market completes holds the buyer's and the co-signer's signatures, both valid.
TEST(RehearsalMarket, AcceptedPayoutIsCompletedWithTheCoSignersSignature) {
  RehearsalRun run;
  run.through("funding");
  exchange(run, "release");
  const Json record = parseJson(run.read("order.json"));
  const Json& release = record.at("steps").at("release");
  EXPECT_EQ(release.at("recorded").at("cosigner"), "seller");
  const Json contract = release.at("request").at("authorization").at("bundle").at("contract");
  const EscrowPsbt completed =
      EscrowPsbt::parse(release.at("recorded").at("psbt").get<std::string>());
  // The deposit is named as "txid:vout" with its value in sats as a string, the form the review
  // takes to match the input with the money it spends.
  const Json& deposit = release.at("request").at("deposit");
  // The review verifies every partial signature present.
  const auto summary = completed.review(
      {{deposit.at("txid").get<std::string>() + ":" + std::to_string(deposit.at("vout").get<int>()),
        deposit.at("valueSats").get<std::string>()}},
      2000, contract.at("witnessScript").get<std::string>());
  EXPECT_EQ(summary.feeSats, "2000");
  std::vector<std::string> signers;
  for (const auto& entry : completed.inputMaps().at(0)) {
    // In a PSBT input map, key type 02 is a partial signature and the public key follows it. Keys
    // are hex text here, so dropping two characters removes the type byte and leaves the signer's
    // key. The order of the entries does not matter.
    if (entry.key.starts_with("02")) signers.push_back(entry.key.substr(2));
  }
  EXPECT_THAT(signers, ::testing::UnorderedElementsAre(
                           contract.at("orderKeys").at("buyer").get<std::string>(),
                           contract.at("orderKeys").at("seller").get<std::string>()));
}

// Each case breaks one rule of one approval; the tool names the check and records nothing.
struct Tamper {
  // Also becomes the test's name, once characters other than letters and digits are replaced.
  const char* name;
  const char* step;  // the step whose approval is broken
  // Runs on a genuine approval just before it is handed back. It gets the run too, so a case can
  // move the clock or read the order record instead of editing the approval.
  std::function<void(Json& approval, RehearsalRun& run)> edit;
  // Must match the check's name exactly, since the test looks for it in quotes. A refusal by some
  // other check fails the case.
  const char* check;
  const char* reason = "";
};

// GoogleTest finds this by argument lookup, so it has to stay in the namespace of Tamper. Without
// it a failing case would be printed as raw bytes.
void PrintTo(const Tamper& tamper, std::ostream* out) {
  *out << tamper.name;
}

// For each ECDSA signature (r, s) the pair (r, n - s) verifies for the same key and digest. The
// twin is therefore mathematically valid, and only the low S rule can refuse it.
Json highS(const Json& signature) {
  return base64Encode(test::highSTwin(*base64Decode(signature.get<std::string>())));
}

std::string signedBy(const PrivateKey& key, const Hash32& digest) {
  return base64Encode(key.signDigest(digest));
}

// The returned PSBT's bytes, edited in place.
void editPsbt(Json& approval, const std::function<void(Bytes& bytes, std::size_t outputs)>& edit) {
  // Counting the output maps before the edit lets a case find its place from the end: an empty map
  // is a single zero terminator, so empty outputs take one byte each.
  const std::string text = approval["psbt"];
  Bytes bytes = *base64Decode(text);
  edit(bytes, EscrowPsbt::parse(text).outputMaps().size());
  approval["psbt"] = base64Encode(bytes);
}

// Where the buyer's partial signature entry begins: its key length, 0x02 and the order key.
std::size_t buyerSignatureEntry(const Bytes& bytes, const Json& approval) {
  // The key length 0x22 is 34: one type byte and a 33-byte compressed public key.
  Bytes key = {0x22, 0x02};
  const Bytes orderKey = *hexDecode(approval["orderPublicKey"].get<std::string>());
  key.insert(key.end(), orderKey.begin(), orderKey.end());
  const auto at = std::search(bytes.begin(), bytes.end(), key.begin(), key.end());
  EXPECT_NE(at, bytes.end());
  // The position is that of the length byte, the border between two entries, so something inserted
  // there leaves the entries around it whole.
  return static_cast<std::size_t>(at - bytes.begin());
}

// An entry of an unknown kind: key 0xfc 0x00, value 0x00.
const Bytes kForeignEntry = {0x02, 0xfc, 0x00, 0x01, 0x00};

// The edits are only stored here and run later, each inside its own test on its own run, so no
// case sees what another one did.
const std::vector<Tamper>& tampers() {
  static const std::vector<Tamper> cases = {
      {"extra member", "connect", [](Json& a, RehearsalRun&) { a["note"] = 1; }, "members",
       "unexpected member(s): \"note\""},
      {"terminal escape in a member name", "connect",
       [](Json& a, RehearsalRun&) { a["\x1b]0;owned\x07"] = 1; }, "members", "\\u001b]0;owned"},
      // A website cutting a string inside a surrogate pair leaves half of it, escaped.
      {"unpaired surrogate in a member name", "connect",
       [](Json& a, RehearsalRun&) { a["note\xED\xA0\xBD"] = 1; }, "members", "\"note\\ud83d\""},
      {"unpaired surrogate in the order id", "connect",
       [](Json& a, RehearsalRun&) {
         // These three bytes encode the lone low surrogate U+DC00, which is not valid UTF-8. The
         // tool has to print it as an escape, not fail on it or pass it through.
         a["orderId"] = a["orderId"].get<std::string>() + "\xED\xB0\x80";
       },
       "order", "\\udc00\", expected"},
      {"other order", "connect",
       [](Json& a, RehearsalRun&) { a["orderId"] = "00000000-0000-4000-8000-000000000000"; },
       "order"},
      {"other preflight", "connect",
       [](Json& a, RehearsalRun&) { a["expectedPreflightHash"] = std::string(64, 'b'); },
       "preflight hash"},
      {"other signer", "connect",
       [](Json& a, RehearsalRun&) { a["enrollment"]["publicKey"] = fixturePublicKey("buyer"); },
       "enrolled key"},
      {"production enrollment", "connect",
       [](Json& a, RehearsalRun&) { a["enrollment"]["origin"] = "https://market.zel.example"; },
       "enrollment origin", "a signer of another market"},
      {"changed challenge", "contract",
       [](Json& a, RehearsalRun&) { a["challenge"]["nonce"] = std::string(64, 'c'); }, "challenge"},
      {"signed by another key", "contract",
       [](Json& a, RehearsalRun&) {
         // The message is the right one and the signature is well formed. Only the key is not the
         // enrolled one, so the refusal has to come from verification.
         a["signature"] =
             signedBy(fixtureKey("buyer"), MarketFixture::contractMessage(a["challenge"]));
       },
       "signature", "does not verify"},
      {"high S", "contract", [](Json& a, RehearsalRun&) { a["signature"] = highS(a["signature"]); },
       "signature", "high S"},
      {"line break in base64", "contract",
       [](Json& a, RehearsalRun&) { a["signature"] = a["signature"].get<std::string>() + "\n"; },
       "signature", "base64"},
      {"too late", "contract", [](Json&, RehearsalRun& run) { run.now += 900000; },
       "challenge window", "expired"},
      {"contract message for funding", "funding",
       [](Json& a, RehearsalRun&) {
         // Here the key and the challenge are right, but the signed text is the contract's. An
         // approval of one step must not count for another.
         a["signature"] =
             signedBy(rehearsalBuyerKey(), MarketFixture::contractMessage(a["challenge"]));
       },
       "signature", "does not verify"},
      {"seller's role", "refund", [](Json& a, RehearsalRun&) { a["signerRole"] = "seller"; },
       "signer role"},
      {"other order key", "refund",
       [](Json& a, RehearsalRun&) { a["orderPublicKey"] = fixturePublicKey("seller"); },
       "order key"},
      {"unknown payout", "refund",
       [](Json& a, RehearsalRun&) { a["requestHash"] = std::string(64, 'd'); }, "pending request"},
      {"requested psbt unsigned", "refund",
       [](Json& a, RehearsalRun& run) {
         // The PSBT as the market issued it lacks the buyer's signature, so it differs from an
         // approval in just that.
         const Json record = parseJson(run.read("order.json"));
         a["psbt"] = record["steps"]["refund"]["request"]["transaction"]["psbt"];
       },
       "psbt content"},
      {"signature over another digest", "refund",
       [](Json& a, RehearsalRun&) {
         // Counted from the end: one terminator per output, the input's terminator, the hash type,
         // then the last byte of s. In 200 bytes with one output those are 199, 198, 197 and 196,
         // and 200 - 3 - 1 = 196.
         editPsbt(a, [](Bytes& bytes, std::size_t outputs) {
           // The DER signature ends just before the hash type: flip one byte of its s value.
           bytes = flipped(bytes, bytes.size() - 3 - outputs);
         });
       },
       "partial signature"},
      {"enrollment without a verified recovery", "connect",
       [](Json& a, RehearsalRun&) { a["enrollment"]["recoveryVerifiedLocally"] = false; },
       "recovery verified", "recoveryVerifiedLocally is not true"},
      // The DER signature still verifies: only the byte after it is the plain ALL hash type.
      {"partial signature with the hash type ALL", "refund",
       [](Json& a, RehearsalRun&) {
         // One byte further on than the flipped byte of s: with 200 bytes and one output, 200 - 2
         // - 1 = 197.
         editPsbt(a, [](Bytes& bytes, std::size_t outputs) {
           // The hash type ends the input map's last entry, before its terminator and the
           // output maps' terminators.
           bytes[bytes.size() - 2 - outputs] = 0x01;
         });
       },
       "partial signature hash type", "hash type 0x21"},
      {"an entry besides the partial signature in the input", "refund",
       [](Json& a, RehearsalRun&) {
         // The approval is captured as well because its order key is needed to find the signature
         // entry. Inserting on that border keeps the PSBT parseable, so the content check has to
         // notice the addition.
         editPsbt(a, [&a](Bytes& bytes, std::size_t) {
           const auto at =
               bytes.begin() + static_cast<std::ptrdiff_t>(buyerSignatureEntry(bytes, a));
           bytes.insert(at, kForeignEntry.begin(), kForeignEntry.end());
         });
       },
       "psbt content", "only the buyer's partial signature added"},
      {"extra member of a payout", "refund", [](Json& a, RehearsalRun&) { a["fee"] = "0"; },
       "members", "unexpected member(s): \"fee\""},
      {"an entry in an output", "refund",
       [](Json& a, RehearsalRun&) {
         editPsbt(a, [](Bytes& bytes, std::size_t) {
           // The last byte is the terminator of the last output map, so inserting before it puts
           // the entry inside that map.
           bytes.insert(bytes.end() - 1, kForeignEntry.begin(), kForeignEntry.end());
         });
       },
       "psbt content", "only the buyer's partial signature added"},
      {"withdrawal signed by another key", "withdrawal",
       [](Json& a, RehearsalRun&) {
         // The signature is properly encoded but comes from the seller's key, so it gets as far as
         // verification and fails there.
         a["result"]["signature"] = signedBy(fixtureKey("seller"), Hash32{});
       },
       "signature", "does not verify"},
      {"withdrawal of another key", "withdrawal",
       [](Json& a, RehearsalRun&) { a["result"]["publicKey"] = fixturePublicKey("seller"); },
       "result key"},
      {"inner withdrawal only", "withdrawal",
       [](Json& a, RehearsalRun&) {
         // Copied out first, because the assignment replaces the object that holds it.
         const Json inner = a["result"];
         a = inner;
       },
       "approval schema", "inner withdrawal signature"},
  };
  return cases;
}

class RehearsalRefusal : public ::testing::TestWithParam<Tamper> {};

TEST_P(RehearsalRefusal, NamesTheFailedCheckAndRecordsNothing) {
  const Tamper& tamper = GetParam();
  RehearsalRun run;
  const std::string step = tamper.step;
  // Each step needs the approval before it. A refund follows funding directly, without a release,
  // and a withdrawal needs the refund.
  const std::string previous = step == "connect"    ? ""
                               : step == "contract" ? "connect"
                               : step == "funding"  ? "contract"
                               : step == "refund"   ? "funding"
                                                    : "refund";
  if (previous.empty()) {
    ASSERT_EQ(run.step("connect", {run.enrollment()}).code, 0);
  } else {
    run.through(previous);
    // Only the withdrawal needs an argument, the address to pay to.
    const auto issued = step == "withdrawal" ? run.step("withdraw", {std::string(kKeyHashAddress)})
                                             : run.step(step);
    ASSERT_EQ(issued.code, 0) << issued.err;
  }
  Json approval = run.approve(rehearsal::requestFileName(step));
  tamper.edit(approval, run);
  // Taken after the edit, so the comparison covers just what accept does to the order record.
  const std::string before = run.read("order.json");

  const auto refused = run.accept(approval);
  EXPECT_EQ(refused.code, 1);
  EXPECT_THAT(refused.err, HasSubstr("the check \"" + std::string(tamper.check) + "\" failed"));
  EXPECT_THAT(refused.err, HasSubstr(tamper.reason));
  // The report must list the same check as failed that the error message names.
  EXPECT_THAT(refused.out, HasSubstr("FAILED  " + std::string(tamper.check) + ":"));
  EXPECT_EQ(run.read("order.json"), before);
  // What the approval holds is printed escaped, never as control characters.
  EXPECT_EQ(refused.out.find('\x1b'), std::string::npos);
  EXPECT_EQ(refused.err.find('\x1b'), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(OneRuleEach, RehearsalRefusal, ::testing::ValuesIn(tampers()),
                         [](const auto& info) {
                           std::string name = info.param.name;
                           // GoogleTest allows only letters, digits and underscores in these names
                           // and requires them to be unique, so two cases must not differ in
                           // punctuation alone.
                           for (char& c : name)
                             c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                           return name;
                         });

}  // namespace
}  // namespace zel::test
