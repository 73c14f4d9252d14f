/*
 * Checks how a transfer file, an envelope of schema, role, origin and request, is parsed against a
 * session and then approved. A test builds a request from the spend fixture, wraps it in the file
 * text and parses it with the shared buyer session. The resulting transfer is then read through
 * its accessors or approved. Parsing fails in two ways that the tests keep apart: a refusal with a
 * fixed message for a wrong value, and a TypeFailure for a missing or mistyped member. Approval
 * checks the session and the time again, so a transfer that parsed can still be refused later.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <regex>
#include <string>

#include "support/market_fixture.h"
#include "support/refusal.h"
#include "support/run_task.h"
#include "support/spend_fixture.h"
#include "support/transfer_fixture.h"
#include "support/withdrawal_fixture.h"
#include "zel_escrow_rehearsal/documents/production_contract.h"
#include "zel_escrow_rehearsal/documents/production_funding.h"
#include "zel_escrow_rehearsal/session/production_identity_session.h"
#include "zel_escrow_rehearsal/documents/production_spend.h"
#include "zel_escrow_rehearsal/session/production_transfer.h"
#include "zel_escrow_rehearsal/documents/production_withdrawal.h"

namespace zel {
namespace {

using test::fixtureKey;
using test::fixturePublicKey;
using test::MarketFixture;
using test::refused;
using test::SpendFixture;
using test::transferFile;
using test::transferText;

const std::string kPreflightHash(64, 'a');

// Rebuilds nested objects with their members in opposite order, so {"a":1,"b":2} becomes
// {"b":2,"a":1}. Arrays come back unchanged, including objects inside them, because only objects
// are walked.
Json reversed(const Json& value) {
  if (!value.is_object()) return value;
  Json out = Json::object();
  for (auto it = value.rbegin(); it != value.rend(); ++it) out[it.key()] = reversed(*it);
  return out;
}

class TransferRequest : public ::testing::Test {
 protected:
  // One unlocked signer serves the whole suite and is released into a raw pointer that
  // TearDownTestSuite deletes. Tests must not lock or otherwise change it, since later tests use
  // the same session.
  static void SetUpTestSuite() {
    signer_ = test::verifiedBuyer(MarketFixture().settings).release();
  }
  static void TearDownTestSuite() {
    delete signer_;
    signer_ = nullptr;
  }

  const ProductionIdentitySession& session() const { return signer_->session; }

  ProductionTransfer parse(const std::string& text, std::int64_t now) const {
    return ProductionTransfer::parse(text, session(), now);
  }
  // Wraps the request in a file with the settings of the build under test, so the envelope is
  // valid and a refusal comes from the request itself.
  ProductionTransfer parseRequest(const Json& request, std::int64_t now) const {
    return parse(transferText(request, market.settings), now);
  }

  Json connect() const {
    return test::connectRequest(market.settings, market.orderId, kPreflightHash);
  }
  // The buyer's withdrawal of its output of the payout.
  static Json withdrawal(const SpendFixture& payout) {
    // Built once and used twice: the withdrawal has to spend an output of the very payout request
    // that is enclosed with it, or parsing refuses the pair.
    const Json request = payout.build().request;
    return test::orderWithdrawalRequest(
        request, test::withdrawalOf(request, fixtureKey("buyer"), payout.settings));
  }

  // The framework creates a new fixture object for each test, so changes to this member do not
  // leak into other tests, unlike those to the static signer.
  SpendFixture market;
  static inline test::BuyerSigner* signer_ = nullptr;
};

// Each kind from its request file to the approval the document itself would give.
TEST_F(TransferRequest, EveryKindRoundTripsToItsApproval) {
  const std::string buyer = fixturePublicKey("buyer");
  // The expected approval is a function of time, because contract and funding proofs are signed
  // for the moment of approval. The time of parsing is kept per case, since the funding request is
  // checked at a time of its own.
  struct Case {
    const char* kind;
    Json request;
    std::int64_t now;
    const char* action;
    const char* schema;
    std::function<Json(std::int64_t)> expected;
  };
  const BuildSettings& settings = market.settings;
  const std::string marketKey = settings.marketPublicKey;
  const Case cases[] = {
      {"connect", connect(), market.now(), "Connect signer for this order",
       "zel-signer-selection-v1",
       [&](std::int64_t) {
         // Connecting produces no signature: the approval only names the order, repeats the
         // preflight hash and adds the session's public enrollment.
         Json expected = Json::object();
         expected["schema"] = "zel-signer-selection-v1";
         expected["orderId"] = market.orderId;
         expected["expectedPreflightHash"] = kPreflightHash;
         expected["enrollment"] = session().enrollment();
         return expected;
       }},
      {"contract", market.request("buyer"), market.now(), "Approve agreement",
       "zel-production-contract-proof-v1",
       [&](std::int64_t now) {
         return ProductionContractReview::parse(settings, market.requestText("buyer"),
                                                market.contractHash(), marketKey, now, buyer,
                                                "buyer")
             .sign(fixtureKey("buyer"), true, now);
       }},
      {"funding", market.fundingRequest("buyer"), market.fundingNow(), "Authorize deposit terms",
       "zel-production-funding-proof-v1",
       [&](std::int64_t now) {
         return ProductionFundingReview::parse(settings, market.fundingRequestText("buyer"),
                                               market.contractHash(), market.fundingTermsHash(),
                                               marketKey, now, buyer, "buyer")
             .sign(fixtureKey("buyer"), true, now);
       }},
      {"spend", market.build().request, market.now(), "Sign exact payout",
       "zel-production-spend-signed-v2",
       [&](std::int64_t) {
         return ProductionSpendReview::parse(settings, market.spendRequestText(),
                                             market.contractHash(), market.fundingTermsHash(),
                                             marketKey, market.requestHash(), buyer, "buyer")
             .sign(fixtureKey("buyer"), true, true);
       }},
      {"withdrawal", withdrawal(market), market.now(), "Sign withdrawal to my wallet",
       "zel-order-withdrawal-signed-v1",
       [&](std::int64_t) {
         // The destination, hash and fee that a withdrawal review compares are taken from the
         // request itself here. The signed result is then nested under the order id and request
         // hash.
         const Json w = withdrawal(market)["withdrawal"];
         Json expected = Json::object();
         expected["schema"] = "zel-order-withdrawal-signed-v1";
         expected["orderId"] = market.orderId;
         expected["requestHash"] = w["requestHash"];
         expected["result"] =
             ProductionWithdrawalReview::parse(
                 settings, compactText(w), w["destination"].get<std::string>(),
                 w["requestHash"].get<std::string>(), w["feeSats"].get<std::string>(), buyer)
                 .sign(fixtureKey("buyer"), true, true);
         return expected;
       }},
  };
  // Sixteen lowercase hex digits in four groups separated by single spaces, such as "00ff 12ab
  // 34cd 56ef": one group, then three more that each start with a space.
  static const std::regex codeLayout("^[a-f0-9]{4}( [a-f0-9]{4}){3}$");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    const ProductionTransfer transfer = parseRequest(c.request, c.now);
    EXPECT_EQ(transfer.kind(), c.kind);
    EXPECT_EQ(transfer.action(), c.action);
    EXPECT_EQ(transfer.orderId(), market.orderId);
    EXPECT_EQ(transfer.encoded(), compactText(c.request));
    EXPECT_TRUE(std::regex_match(transfer.code(), codeLayout)) << transfer.code();

    // Approval comes one second after parsing, and the expected document is made for that later
    // time. A proof that carried the time of parsing would therefore not match.
    const Json approval = transfer.approve(session(), c.now + 1000);
    // For contract, funding and spend the expected document comes from the review classes, so its
    // schema would change along with theirs. The literal in the table pins it separately.
    EXPECT_EQ(approval["schema"], c.schema);
    EXPECT_EQ(compactText(approval), compactText(c.expected(c.now + 1000)));
  }
}

TEST_F(TransferRequest, ReadOnlyTextsComeFromTheRequest) {
  const ProductionTransfer linked = parseRequest(connect(), market.now());
  EXPECT_EQ(linked.title(), "Connect my signer");
  EXPECT_EQ(linked.terms(),
            "Select this public identity for this order. Ownership is verified later by your "
            "signed agreement.");
  // A connect request carries no contract, so the accessor gives an empty object and the terms
  // hash stays unset; neither of them throws.
  EXPECT_EQ(linked.contract(), Json::object());
  EXPECT_FALSE(linked.fundingTermsHash());

  const ProductionTransfer funding =
      parseRequest(market.fundingRequest("buyer"), market.fundingNow());
  EXPECT_EQ(funding.title(), market.snapshot()["title"]);
  EXPECT_EQ(funding.terms(), market.snapshot()["terms"]);
  EXPECT_EQ(funding.contract(), market.contract());
  EXPECT_EQ(funding.fundingTermsHash(), market.fundingTermsHash());
}

// What the review shows is read from the checked request, so no view walks its JSON.
TEST_F(TransferRequest, ReviewedPartsComeTypedFromTheRequest) {
  // Amounts are decimal texts in the documents and numbers in the typed parts, so "153000" has to
  // arrive as 153000.
  const auto sats = [](const Json& text) { return std::stoull(text.get<std::string>()); };
  const Json contract = market.contract();
  const ProductionTransfer funding =
      parseRequest(market.fundingRequest("buyer"), market.fundingNow());
  const TransferAmounts amounts = funding.amounts();
  EXPECT_EQ(amounts.price, sats(contract["sellerPriceSats"]));
  EXPECT_EQ(amounts.feeReserve, sats(contract["buyerFeeReserveSats"]));
  EXPECT_EQ(amounts.deposit, sats(contract["totalDepositSats"]));
  // Price and deposit must differ in the fixture, otherwise the comparisons above would also pass
  // with the two fields swapped.
  EXPECT_NE(amounts.price, amounts.deposit);
  EXPECT_EQ(funding.requestJson(), displayText(market.fundingRequest("buyer")));

  // A split pays both participants. The outputs have to keep the order buyer, then seller, with
  // 153000 and 100000 sats, 253000 together, while the network fee is reported in its own field.
  const SpendFixture split = test::decidedSpend("split-refund");
  const TransferPayout payout = parseRequest(split.build().request, split.now()).payout();
  EXPECT_EQ(payout.scenario, "split-refund");
  EXPECT_EQ(payout.reason, split.reason);
  EXPECT_EQ(payout.networkFee, split.networkFeeSats);
  ASSERT_EQ(payout.outputs.size(), 2u);
  EXPECT_EQ(payout.outputs[0].role, "buyer");
  EXPECT_EQ(payout.outputs[0].sats, 153000u);
  EXPECT_EQ(payout.outputs[1].role, "seller");
  EXPECT_EQ(payout.outputs[1].sats, 100000u);

  const Json request = withdrawal(market);
  // A withdrawal request encloses the payout it spends, so this one kind answers both withdrawal()
  // and payout().
  const ProductionTransfer guided = parseRequest(request, market.now());
  const TransferWithdrawal moved = guided.withdrawal();
  EXPECT_EQ(moved.destination, request["withdrawal"]["destination"]);
  EXPECT_EQ(moved.receive, sats(request["withdrawal"]["outputSats"]));
  EXPECT_EQ(moved.fee, sats(request["withdrawal"]["feeSats"]));
  EXPECT_EQ(guided.payout().scenario, "release");

  // A kind without the part fails as a missing member would, never with a reader exception.
  struct Case {
    const char* name;
    Json request;
    std::int64_t at;
    std::function<void(const ProductionTransfer&)> read;
  };
  // The requests themselves are valid and parse without failure; only the accessor for a part they
  // lack may throw.
  const Case cases[] = {
      {"amounts of a connect request", connect(), market.now(),
       [](const ProductionTransfer& t) { t.amounts(); }},
      {"payout of a connect request", connect(), market.now(),
       [](const ProductionTransfer& t) { t.payout(); }},
      {"payout of a funding request", market.fundingRequest("buyer"), market.fundingNow(),
       [](const ProductionTransfer& t) { t.payout(); }},
      {"withdrawal of a spend request", market.build().request, market.now(),
       [](const ProductionTransfer& t) { t.withdrawal(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ProductionTransfer transfer = parseRequest(c.request, c.at);
    EXPECT_THROW(c.read(transfer), TypeFailure);
  }
}

// The code must depend on the content of the file and not on its layout: compact text, display
// text and reversed members give the same code. That lets two people compare codes even if the
// file was reformatted on its way.
TEST_F(TransferRequest, CodeFollowsTheCanonicalFile) {
  const Json file = transferFile(market.request("buyer"), market.settings);
  const std::string code = parse(compactText(file), market.now()).code();
  EXPECT_EQ(code, test::transferCode(file));
  EXPECT_EQ(parse(displayText(file), market.now()).code(), code);
  EXPECT_EQ(parse(compactText(reversed(file)), market.now()).code(), code);

  // One character of a value that every check still accepts.
  Json changed = connect();
  // Still 64 hex digits, so the request parses as before and the last digit is the only difference
  // the code can reflect.
  changed["expectedPreflightHash"] = std::string(63, 'a') + "b";
  EXPECT_NE(parseRequest(changed, market.now()).code(),
            parseRequest(connect(), market.now()).code());
}

TEST_F(TransferRequest, FileSizeIsCapped) {
  const std::string text = transferText(connect(), market.settings);
  // Spaces after the closing brace are legal JSON, so padding changes the length and nothing else.
  // The length must not be below the size of the text, or the unsigned subtraction would wrap
  // around.
  const auto padded = [&](std::size_t length) {
    return text + std::string(length - text.size(), ' ');
  };
  EXPECT_NO_THROW(parse(padded(kTransferMaxLength), market.now()));
  EXPECT_TRUE(
      refused([&] { parse(padded(kTransferMaxLength + 1), market.now()); }, kRequestTooLarge));
  // The size is refused before the text is read as JSON.
  EXPECT_TRUE(refused([&] { parse(std::string(kTransferMaxLength + 1, '['), market.now()); },
                      kRequestTooLarge));

  // Counted in UTF-16 units, neither bytes nor code points: an earlier copy of `role`, which the
  // later one replaces, holds "é" (2 bytes, 1 unit) and U+1F600 (4 bytes, 2 units) 500 times each.
  std::string wide = "{\"role\":\"";
  // Each round adds 6 bytes, 3 units and 2 code points, so 500 rounds tell the three ways of
  // counting apart.
  for (int i = 0; i < 500; ++i) wide += "\xC3\xA9\xF0\x9F\x98\x80";
  // Dropping the opening brace of the original text splices its members in after the extra role.
  // The real role then comes later and is the one that counts.
  wide += "\"," + text.substr(1);
  // The rest of the text is ASCII, where bytes and units agree. Only the 500 rounds differ, by 3
  // each, so 1500 is subtracted to turn the byte size into units.
  const std::size_t units = wide.size() - 500 * 3;
  const std::string full = wide + std::string(kTransferMaxLength - units, ' ');
  // The padded text is exactly at the cap in units but 1500 bytes above it, so a byte count would
  // refuse it. Counted in code points it is 500 below, so the refusal of one more space rules that
  // out too.
  ASSERT_GT(full.size(), kTransferMaxLength + 1000);
  EXPECT_NO_THROW(parse(full, market.now()));
  EXPECT_TRUE(refused([&] { parse(full + " ", market.now()); }, kRequestTooLarge));
}

TEST_F(TransferRequest, RefusesRequestsThisSignerMustNotHandle) {
  struct Case {
    const char* name;
    std::function<void(Json& file)> edit;
    std::string_view message;
  };
  // Swaps the valid contract request for a valid connect request before applying the edit. The
  // edit is captured by value because the returned function outlives this call.
  const auto connectWith = [this](std::function<void(Json&)> edit) {
    return [this, edit](Json& file) {
      file["request"] = connect();
      edit(file["request"]);
    };
  };
  // Envelope members are compared exactly, so even a trailing slash makes another origin. A
  // request schema that is missing or not a text counts as an unknown kind here and is refused by
  // message, unlike the mistyped members of the next test. An additional member is refused in the
  // envelope and in the request alike.
  const Case cases[] = {
      {"seller file", [](Json& f) { f["role"] = "seller"; }, kWrongOriginOrSigner},
      {"other origin", [](Json& f) { f["origin"] = "https://other.zel.example"; },
       kWrongOriginOrSigner},
      {"origin with a slash", [&](Json& f) { f["origin"] = market.settings.marketOrigin + "/"; },
       kWrongOriginOrSigner},
      {"other file schema", [](Json& f) { f["schema"] = "zel-signer-transfer-v2"; },
       kWrongOriginOrSigner},
      {"fifth member", [](Json& f) { f["note"] = nullptr; }, kContractMismatch},
      {"unknown kind",
       [](Json& f) { f["request"]["schema"] = "zel-production-contract-request-v2"; },
       kOnlyPublicOrderRequests},
      {"kind in other case",
       [](Json& f) { f["request"]["schema"] = "zel-production-Contract-request-v1"; },
       kOnlyPublicOrderRequests},
      {"kind not a text", [](Json& f) { f["request"]["schema"] = 1; }, kOnlyPublicOrderRequests},
      {"no kind", [](Json& f) { f["request"].erase("schema"); }, kOnlyPublicOrderRequests},
      {"resolution",
       [&](Json& f) { f["request"] = test::resolutionRequest(market.build().request); },
       kMediatorRequired},
      {"connect with a seller id", connectWith([](Json& r) { r["sellerId"] = "s-1"; }),
       kInvalidSignerConnection},
      {"connect with an uppercase order id",
       connectWith([&](Json& r) { r["orderId"] = "3F2B8C1E-5A4D-4E6F-9B7A-1C2D3E4F5A6B"; }),
       kInvalidSignerConnection},
      {"connect with a 63-digit hash",
       connectWith([](Json& r) { r["expectedPreflightHash"] = std::string(63, 'a'); }),
       kInvalidSignerConnection},
      {"connect for another role", connectWith([](Json& r) { r["role"] = "seller"; }),
       kInvalidSignerConnection},
      {"connect for another origin",
       connectWith([](Json& r) { r["origin"] = "https://other.zel.example"; }),
       kInvalidSignerConnection},
      {"connect with a seventh member", connectWith([](Json& r) { r["sellerName"] = nullptr; }),
       kContractMismatch},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from a fresh valid file, so the single edit is the only possible reason for
    // the refusal.
    Json file = transferFile(market.request("buyer"), market.settings);
    c.edit(file);
    EXPECT_TRUE(refused([&] { parse(compactText(file), market.now()); }, c.message));
  }
}

TEST_F(TransferRequest, MissingOrMistypedMembersAreTypeFailures) {
  struct Case {
    const char* name;
    std::function<void(Json& file)> edit;
  };
  // These edits break the shape of the file and not its values. Callers therefore have to expect a
  // TypeFailure from parsing besides the refusals with a message.
  const Case cases[] = {
      {"request an array", [](Json& f) { f["request"] = Json::array(); }},
      {"request a text", [](Json& f) { f["request"] = "{}"; }},
      {"funding without terms",
       [&](Json& f) {
         f["request"] = market.fundingRequest("buyer");
         f["request"].erase("terms");
       }},
      {"contract not an object", [](Json& f) { f["request"]["contract"] = "{}"; }},
      {"connect order id a number",
       [&](Json& f) {
         f["request"] = connect();
         f["request"]["orderId"] = 7;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Json file = transferFile(market.request("buyer"), market.settings);
    c.edit(file);
    EXPECT_THROW(parse(compactText(file), market.now()), TypeFailure);
  }
  // Valid JSON, but the top level has to be an object.
  EXPECT_THROW(parse("[]", market.now()), TypeFailure);
}

TEST_F(TransferRequest, WithdrawalSpendsExactlyTheCheckedPayout) {
  // An undisputed release only the buyer or seller may sign, a disputed one only the seller or
  // the market: the payout is checked in the name of the role that signed it.
  for (const bool disputed : {false, true}) {
    // Both values of the flag have to parse, because a different pair of roles may sign in each
    // case. A parser that assumed one fixed signer would fail one of them.
    SCOPED_TRACE(disputed ? "disputed" : "undisputed");
    SpendFixture payout;
    payout.disputed = disputed;
    EXPECT_EQ(parseRequest(withdrawal(payout), market.now()).kind(), "withdrawal");
  }

  struct Case {
    const char* name;
    std::function<void(Json& request)> edit;
    std::string_view message;
  };
  // Each edit breaks one link between contract, payout and withdrawal while the rest stays
  // consistent. The parent transaction is tied to the payout by its hex and by its id, so changing
  // either one alone is enough. The changed reason leaves the stored hash as it was, so the payout
  // no longer matches it.
  const Case cases[] = {
      {"contract lists another buyer key",
       [](Json& r) {
         r["payoutRequest"]["authorization"]["bundle"]["contract"]["keys"]["buyer"] =
             fixturePublicKey("seller");
       },
       kParticipantKeyChanged},
      {"withdrawal of another parent",
       [](Json& r) { r["withdrawal"]["parentHex"] = test::WithdrawalFixture().parentHex(); },
       kWithdrawalPayoutChanged},
      {"withdrawal naming another parent id",
       [](Json& r) { r["withdrawal"]["parent"]["txid"] = std::string(64, '0'); },
       kWithdrawalPayoutChanged},
      {"payout changed after its hash",
       [](Json& r) { r["payoutRequest"]["decision"]["reason"] = "Changed after hashing."; },
       kPayoutMismatch},
      {"fourth member", [](Json& r) { r["note"] = nullptr; }, kContractMismatch},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Json request = withdrawal(market);
    c.edit(request);
    EXPECT_TRUE(refused([&] { parseRequest(request, market.now()); }, c.message));
  }

  // Kept out of the table because it fails differently: a text where the decision object belongs
  // is a TypeFailure and not a refusal with a message.
  Json undecided = withdrawal(market);
  undecided["payoutRequest"]["decision"] = "release";
  EXPECT_THROW(parseRequest(undecided, market.now()), TypeFailure);
}

// Only a participant connects or withdraws; a market build refuses both before any key check.
TEST_F(TransferRequest, AMarketBuildIsNoParticipant) {
  // A copy with another role. The signer and the file are both built from it, so the envelope fits
  // this build and the refusal can only concern the kind of request.
  BuildSettings settings = market.settings;
  settings.role = "market";
  const auto signer = test::verifiedBuyer(settings);
  const auto parseAs = [&](const Json& request) {
    ProductionTransfer::parse(transferText(request, settings), signer->session, market.now());
  };
  EXPECT_TRUE(
      refused([&] { parseAs(test::connectRequest(settings, market.orderId, kPreflightHash)); },
              kInvalidSignerConnection));
  EXPECT_TRUE(refused([&] { parseAs(withdrawal(market)); }, kParticipantRequired));
}

TEST_F(TransferRequest, ALockedSessionIsRefused) {
  // This session is opened on a new store and never unlocked, so there is no signer to match the
  // file and parsing already refuses it.
  FaultKeyStore store;
  ProductionIdentitySession locked(store, market.settings);
  runTask(locked.open());
  const std::string text = transferText(market.request("buyer"), market.settings);
  EXPECT_TRUE(refused([&] { ProductionTransfer::parse(text, locked, market.now()); },
                      kWrongOriginOrSigner));

  // A signer of this test's own, because locking the shared one would break the tests that run
  // afterwards.
  const auto signer = test::verifiedBuyer(market.settings);
  const ProductionTransfer transfer =
      ProductionTransfer::parse(text, signer->session, market.now());
  // The transfer was parsed while the session was unlocked. Validating and approving look at the
  // session again, and the message now says that the signer changed instead of blaming the file.
  signer->session.lock();
  EXPECT_TRUE(refused([&] { transfer.validate(signer->session, market.now()); }, kSignerChanged));
  EXPECT_TRUE(refused([&] { transfer.approve(signer->session, market.now()); }, kSignerChanged));
}

TEST_F(TransferRequest, ApprovalChecksTheChallengeAgain) {
  const ProductionTransfer transfer = parseRequest(market.request("buyer"), market.now());
  // The window is half open: one millisecond before the closing time approval still succeeds, and
  // at the closing time itself it is refused. Parsing took place at an earlier, valid time, so the
  // refusal comes from approve() and not from the parser.
  const std::int64_t closes = market.issuedAt + test::kWindowMs;
  EXPECT_NO_THROW(transfer.approve(session(), closes - 1));
  EXPECT_TRUE(refused([&] { transfer.approve(session(), closes); }, kContractMismatch));
}

}  // namespace
}  // namespace zel
