/*
 * Builds whole spend requests with SpendFixture, varies them, and checks whether
 * ProductionSpendReview accepts the text, what it displays and what it signs. Data takes one path:
 * fixture fields and edit hooks are set first, build() turns them into documents, callFor copies
 * the hashes and the signer's identity, and parseText hands text and copies to the review. A hook
 * set after build() would miss the documents already made, so that order matters. The row table
 * pins the message of a refusal, while the last sweep accepts any refusal because its values stop
 * at different checks.
 */
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/refusal.h"
#include "support/spend_fixture.h"
#include "zel_escrow_rehearsal/documents/production_contract.h"
#include "zel_escrow_rehearsal/documents/production_funding.h"
#include "zel_escrow_rehearsal/documents/production_spend.h"
#include "zel_market_escrow_lab/escrow_signer.h"

namespace zel {
namespace {

using test::fixtureKey;
using test::fixturePublicKey;
using test::refused;
using test::SpendDocuments;
using test::SpendFixture;
using test::SpendMap;

// Each scenario is tried with all three, so a role left out of a case's signers is expected to be
// refused, not skipped.
const std::vector<std::string> kRoles = {"buyer", "seller", "market"};

// What the user copies beside the request, and the name it is checked in.
struct Call {
  // These five values travel outside the request text, so a row can alter one of them while the
  // document stays intact. The market's key is not among them: parseText passes the fixture's own
  // on every call.
  std::string contractHash;
  std::string termsHash;
  std::string requestHash;
  std::string signerKey;
  std::string signerRole = "buyer";
};

// Reads the hashes from the built documents, so that after a fixture edit the copied request hash
// is the one the request carries and a refusal is not merely due to a stale copy. Key and role
// come from one argument; a mismatch between them has to be made afterwards, as the signer rows
// do.
Call callFor(const SpendDocuments& d, std::string_view role = "buyer") {
  Call c;
  c.contractHash = d.contract["contractHash"];
  c.termsHash = d.authorization["terms"]["fundingTermsHash"];
  // An edit may leave the request without a textual requestHash. The copy then stays empty and the
  // review still gets to judge the document, where an unchecked conversion would throw here first.
  const auto hash = d.request.find("requestHash");
  if (hash != d.request.end() && hash->is_string()) c.requestHash = *hash;
  c.signerKey = fixturePublicKey(role);
  c.signerRole = std::string(role);
  return c;
}

// Returns a review only if the text passed. A refusal leaves as an exception, which the tests
// catch with refused or EXPECT_THROW.
ProductionSpendReview parseText(const SpendFixture& f, const Call& c, const std::string& text) {
  return ProductionSpendReview::parse(f.settings, text, c.contractHash, c.termsHash,
                                      fixturePublicKey("market"), c.requestHash, c.signerKey,
                                      c.signerRole);
}

// std::toupper is undefined for negative values, which a plain char can hold for bytes above 7f,
// hence the cast. Uppercase hex decodes to the same bytes, so the rows using this show that such
// texts must match in spelling and not just in value.
std::string upper(std::string text) {
  for (auto& ch : text) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  return text;
}

// The deposit as the PSBT review takes it: the outpoint as txid:vout beside the amount as decimal
// text. A price of 250000 and a reserve of 5000 give "255000".
EscrowFundingSet fundingSetOf(const SpendFixture& f) {
  return {{f.depositTxid + ":" + std::to_string(f.vout),
           std::to_string(f.sellerPriceSats + f.buyerFeeReserveSats)}};
}

// One decision with its expected outcome. Payouts are compared by index, so they have to be listed
// in output order, the buyer before the seller.
struct ScenarioCase {
  const char* name;
  bool disputed;
  const char* scenario;
  // Empty for a release or a full refund; only the split gives the seller a chosen share.
  std::optional<std::uint64_t> award;
  std::vector<std::string> signers;
  std::vector<std::pair<std::string, std::string>> payouts;  // role, sats
};

// Price 250000, fee reserve 5000, fee 2000: the buyer keeps the 3000 left of the reserve.
TEST(SpendReview, EachScenarioSignsForTheRolesItAllowsAndRefusesTheOthers) {
  // The deposit is 255000 and 2000 of it goes to the network, which leaves 253000 to share out. A
  // release gives the seller 250000 and the buyer 3000, a refund gives the buyer all 253000, and
  // the split takes the award out first: 253000 - 100000 = 153000 for the buyer.
  const std::vector<ScenarioCase> cases = {
      {"undisputed release",
       false,
       "release",
       {},
       {"buyer", "seller"},
       {{"buyer", "3000"}, {"seller", "250000"}}},
      {"disputed release",
       true,
       "release",
       {},
       {"seller", "market"},
       {{"buyer", "3000"}, {"seller", "250000"}}},
      {"refund", true, "refund", {}, {"buyer", "market"}, {{"buyer", "253000"}}},
      {"split refund",
       true,
       "split-refund",
       100000,
       {"buyer", "seller", "market"},
       {{"buyer", "153000"}, {"seller", "100000"}}},
  };
  for (const ScenarioCase& sc : cases) {
    SpendFixture f;
    f.disputed = sc.disputed;
    f.scenario = sc.scenario;
    f.sellerAwardSats = sc.award;
    const SpendDocuments d = f.build();
    // The digest comes from the fixture, so the signature further down is checked against a value
    // that was not taken from the review.
    const Hash32 digest = f.spendDigest();
    for (const std::string& role : kRoles) {
      SCOPED_TRACE(std::string(sc.name) + " signed by " + role);
      const Call c = callFor(d, role);
      // callFor supplied the right key for the role, so the decision alone rules this signer out.
      // The refusal already comes from parse, before a private key is involved.
      if (std::find(sc.signers.begin(), sc.signers.end(), role) == sc.signers.end()) {
        EXPECT_TRUE(refused([&] { parseText(f, c, d.text); }, kPayoutMismatch));
        continue;
      }
      const auto review = parseText(f, c, d.text);
      EXPECT_EQ(review.signerRole(), role);
      EXPECT_EQ(review.signerPublicKey(), fixturePublicKey(role));
      const Json& outputs = review.request()["transaction"]["outputs"];
      // This check is fatal because the loop uses the outputs' index on sc.payouts and would run
      // past its end if there were more outputs than expected.
      ASSERT_EQ(outputs.size(), sc.payouts.size());
      for (std::size_t i = 0; i < outputs.size(); ++i) {
        EXPECT_EQ(outputs[i]["role"], sc.payouts[i].first);
        EXPECT_EQ(outputs[i]["sats"], sc.payouts[i].second);
        // Payouts go to the role's identity key, whereas the signature checked below belongs to
        // its order key. The two must not be mixed up when this test is changed.
        EXPECT_EQ(outputs[i]["scriptPubKey"],
                  SpendFixture::p2wpkhOf(fixturePublicKey(sc.payouts[i].first)));
      }

      // sign is handed the identity key, although the signature it yields verifies under the order
      // key. Both flags have to be true.
      const Json signedPayout = review.sign(fixtureKey(role), true, true);
      const std::vector<std::string> members = {
          "schema",          "orderId",    "contractHash",    "fundingTermsHash", "requestHash",
          "transactionHash", "signerRole", "signerPublicKey", "orderPublicKey",   "psbt"};
      std::vector<std::string> names;
      // Names are gathered in document order and compared as a list, so a moved member fails just
      // as a missing or additional one does.
      for (const auto& [name, value] : signedPayout.items()) names.push_back(name);
      EXPECT_EQ(names, members);
      EXPECT_EQ(signedPayout["schema"], "zel-production-spend-signed-v2");
      EXPECT_EQ(signedPayout["orderId"], f.orderId);
      EXPECT_EQ(signedPayout["contractHash"], c.contractHash);
      EXPECT_EQ(signedPayout["fundingTermsHash"], c.termsHash);
      EXPECT_EQ(signedPayout["requestHash"], c.requestHash);
      // This is a single SHA-256 over the unsigned bytes, unlike a txid, which is a double SHA-256
      // written in reverse byte order.
      EXPECT_EQ(signedPayout["transactionHash"], hexEncode(sha256(d.unsignedBytes)));
      EXPECT_EQ(signedPayout["signerRole"], role);
      EXPECT_EQ(signedPayout["signerPublicKey"], fixturePublicKey(role));
      const std::string orderKey = f.orderPublicKey(role);
      EXPECT_EQ(signedPayout["orderPublicKey"], orderKey);

      // The new PSBT carries exactly one more entry: this order key's signature over the
      // unified digest, which any verifier (the review among them) accepts.
      const EscrowPsbt psbt = EscrowPsbt::parse(signedPayout["psbt"].get<std::string>());
      const PsbtMap& input = psbt.inputMaps().front();
      ASSERT_EQ(input.size(), 4u);
      // BIP 174 keys a partial signature by the type byte 02 followed by the public key, so
      // finding the entry under this name also ties it to the role's order key.
      const Bytes* signature = input.find("02" + orderKey);
      ASSERT_NE(signature, nullptr);
      // The last byte is the sighash type. It is not part of the encoded signature itself, so it
      // is cut off before the verification below.
      ASSERT_EQ(signature->back(), 0x21);
      EXPECT_TRUE(verifyDigestSignature(*PublicKey::parseHex(orderKey), digest,
                                        ByteView(*signature).first(signature->size() - 1)));
      // A valid signature is not enough: the PSBT must also pass its own review against the
      // deposit, the fee and the witness script known to the fixture.
      EXPECT_NO_THROW(psbt.review(fundingSetOf(f), static_cast<std::int64_t>(f.networkFeeSats),
                                  hexEncode(f.witnessScript())));
      // Signing may add to the input map but must leave the transaction alone, or the hashes in
      // the request would refer to something else.
      EXPECT_EQ(psbt.unsignedTransaction(), d.unsignedBytes);

      // Signing again must give the same text, which needs deterministic signatures and a review
      // that sign leaves unchanged.
      EXPECT_EQ(review.sign(fixtureKey(role), true, true).dump(), signedPayout.dump());
    }
  }
}

TEST(SpendReview, SignRefusesWithoutBothFlagsOrWithAnotherIdentity) {
  SpendFixture f;
  const SpendDocuments d = f.build();
  // One accepted review serves all the calls below, so each refusal stems from the arguments given
  // to sign.
  const auto review = parseText(f, callFor(d), d.text);
  const auto fails = [&](const PrivateKey& key, bool confirmed, bool verified) {
    return refused([&] { review.sign(key, confirmed, verified); }, kPayoutMismatch);
  };
  EXPECT_TRUE(fails(fixtureKey("buyer"), false, true));
  EXPECT_TRUE(fails(fixtureKey("buyer"), true, false));
  EXPECT_TRUE(fails(fixtureKey("buyer"), false, false));
  // The review was made for the buyer, so another role's genuine key does not fit it.
  EXPECT_TRUE(fails(fixtureKey("seller"), true, true));
  // Even the buyer's own order key is turned down, since sign wants the identity key that the
  // review was given.
  EXPECT_TRUE(fails(f.orderKey("buyer"), true, true));
  // The same review still signs after five refusals, so they left no mark on it and the arguments
  // alone were the cause.
  EXPECT_NO_THROW(review.sign(fixtureKey("buyer"), true, true));
}

TEST(SpendReview, ReviewJsonShowsTheOrderDecisionDepositAndOutputs) {
  SpendFixture f;
  const SpendDocuments d = f.build();
  Json expected = Json::object();
  expected["order"] = d.contract["snapshot"];
  expected["decision"] = d.decision;
  expected["deposit"] = d.deposit;
  expected["outputs"] = d.payouts;
  expected["transactionHash"] = d.transaction["transactionHash"];
  // No fixture document supplies this member; the expected display states outright that the
  // request permits no replacement.
  expected["replacementAuthorized"] = false;
  EXPECT_EQ(parseText(f, callFor(d), d.text).reviewJson(), displayText(expected));
}

TEST(SpendReview, LengthCapIs80000UnitsAndIsCheckedBeforeReading) {
  SpendFixture f;
  const SpendDocuments d = f.build();
  const Call c = callFor(d);
  // Guards the subtraction in the next statement. UTF-8 never takes fewer bytes than UTF-16 takes
  // units, so a byte size below 80000 keeps the unsigned difference from wrapping.
  ASSERT_LT(d.text.size(), 80000u);
  // Trailing spaces are plain JSON whitespace: they add length but no content, so the request
  // stays valid at exactly 80000 units and one more space tips it over.
  const std::string padded = d.text + std::string(80000 - utf16Length(d.text), ' ');
  EXPECT_NO_THROW(parseText(f, c, padded));
  EXPECT_TRUE(refused([&] { parseText(f, c, padded + " "); }, kPayoutMismatch));
  // Unclosed braces would be a parse error if they were read, so getting the mismatch message
  // proves that the length is checked first.
  EXPECT_TRUE(refused([&] { parseText(f, c, std::string(80001, '{')); }, kPayoutMismatch));
}

// Expected outcome of one row: accepted, or refused with this message.
struct Expect {
  bool pass = false;
  // A view owns nothing, so a row's text needs static storage, as a literal has. It stays empty
  // for an accepted row.
  std::string_view message;
};
const Expect kPass{true, {}};
const Expect kPayout{false, kPayoutMismatch};
const Expect kContract{false, kContractMismatch};
const Expect kFunding{false, kFundingMismatch};
// Marks a row that ends in a TypeFailure and not in a refusal. The loop uses this text only to
// pick that branch and does not compare it with the exception's own.
const Expect kTypeFailure{false, "Expected a JSON string."};

struct Row {
  const char* name;
  // Runs before build(), so it can set both plain fields and edit hooks.
  std::function<void(SpendFixture&)> fixture;
  Expect expect;
  // Runs on the Call after callFor has filled it. The default does nothing, so rows that alter
  // only the documents can omit it.
  std::function<void(Call&)> call = [](Call&) {};
};

using E = Json&;

std::vector<Row> rows() {
  // A well-formed hash that belongs to none of the fixture's documents, so the rows using it fail
  // on the comparison and not on the format.
  const std::string other = hexEncode(sha256(asBytes("other")));
  // The helpers from here on wrap an edit in a fixture step that installs it as the matching hook.
  // The edit is captured by value because the rows outlive this function.
  const auto request = [](std::function<void(E)> edit) {
    return [edit](SpendFixture& f) { f.editSpendRequest = edit; };
  };
  const auto authorization = [](std::function<void(E)> edit) {
    return [edit](SpendFixture& f) { f.editAuthorization = edit; };
  };
  const auto fundingProofs = [](std::function<void(E)> edit) {
    return [edit](SpendFixture& f) { f.editFundingProofs = edit; };
  };
  const auto deposit = [](std::function<void(E)> edit) {
    return [edit](SpendFixture& f) { f.editDeposit = edit; };
  };
  const auto decision = [](std::function<void(E)> edit) {
    return [edit](SpendFixture& f) { f.editDecision = edit; };
  };
  const auto transaction = [](std::function<void(E)> edit) {
    return [edit](SpendFixture& f) { f.editTransaction = edit; };
  };
  const auto spend = [](std::function<void(Transaction&)> edit) {
    return [edit](SpendFixture& f) { f.editSpend = edit; };
  };
  // The installed hook holds a reference to the very fixture that stores it, so that fixture must
  // stay in place until build() has run. A copy's hook would still point at the first fixture.
  const auto inputMap = [](std::function<void(SpendFixture&, SpendMap&)> edit) {
    return
        [edit](SpendFixture& f) { f.editInputMap = [edit, &f](SpendMap& map) { edit(f, map); }; };
  };
  const auto reason = [](std::string text) { return [text](SpendFixture& f) { f.reason = text; }; };
  const auto fee = [](std::uint64_t sats) {
    return [sats](SpendFixture& f) { f.networkFeeSats = sats; };
  };
  // The optional step runs last, so it can add to or override the two fields set here. It is
  // tested first because calling an empty std::function throws.
  const auto disputed = [](const char* scenario, std::function<void(SpendFixture&)> more = {}) {
    return [scenario, more](SpendFixture& f) {
      f.disputed = true;
      f.scenario = scenario;
      if (more) more(f);
    };
  };
  // An empty award and an award of 0 are different cases: the split is refused without an award,
  // while 0 is a valid split that leaves the seller nothing.
  const auto split = [](std::optional<std::uint64_t> award,
                        std::function<void(SpendFixture&)> more = {}) {
    return [award, more](SpendFixture& f) {
      f.disputed = true;
      f.scenario = "split-refund";
      f.sellerAwardSats = award;
      if (more) more(f);
    };
  };
  const auto noChange = [](SpendFixture&) {};
  std::string smileys;
  // Each emoji is one code point, four UTF-8 bytes and two UTF-16 units, so 500 of them are 2000
  // bytes but exactly 1000 units. Counting bytes or code points would fail one of the rows at this
  // limit.
  for (int i = 0; i < 500; ++i) smileys += "\U0001F600";
  // 998 units and two unpaired halves (a low before a high, so no pair), one unit each.
  const std::string cutSmileys = smileys.substr(4) + "\xED\xB0\x80\xED\xA0\xBD";

  // The first row changes nothing and must pass; otherwise a broken fixture could make the
  // refusals below come out right for the wrong reason. Several limits are tried on both sides,
  // such as an award of 545 and of 546. The fee of 5001 is tried on a refund, where the buyer's
  // output of 249999 is still positive, so that only the reserve limit is broken.
  return {
      {"the fixture's own request", noChange, kPass},
      // Envelope and the copied request hash.
      {"request schema", request([](E r) { r["schema"] = "zel-production-spend-request-v2"; }),
       kPayout},
      {"request with an extra member", request([](E r) { r["note"] = 1; }), kContract},
      {"copied request hash in uppercase", noChange, kPayout,
       [](Call& c) { c.requestHash = upper(c.requestHash); }},
      {"copied request hash of another request", noChange, kPayout,
       [=](Call& c) { c.requestHash = other; }},
      {"requestHash not the request's digest",
       [](SpendFixture& f) {
         // The requestHash member and the copy in the Call still agree with each other here, so
         // only recomputing the digest from the content can reveal the change.
         f.editHashedRequest = [](E r) { r["decision"]["reason"] = "Altered after hashing."; };
       },
       kPayout},
      // Funding authorization.
      {"spending authorized", authorization([](E a) { a["spendingAuthorized"] = true; }), kPayout},
      {"authorization schema",
       authorization([](E a) { a["schema"] = "zel-production-funding-authorization-v2"; }),
       kPayout},
      {"authorization hash not its digest",
       request([=](E r) { r["authorization"]["authorizationHash"] = other; }), kPayout},
      {"funding proofs without the market", fundingProofs([](E p) { p.erase("market"); }),
       kContract},
      {"funding proof schema",
       fundingProofs([](E p) { p["seller"]["schema"] = "zel-production-funding-proof-v2"; }),
       kPayout},
      {"acceptance time as a float",
       [](SpendFixture& f) {
         // The number keeps its value and changes only its JSON kind, which is enough for a
         // refusal.
         f.editFundingAcceptedAt = [](E a) { a["seller"] = a["seller"].get<double>(); };
       },
       kPayout},
      {"acceptance before the funding challenge",
       [](SpendFixture& f) {
         // The issue time is the lower bound, so one unit before it is already too early.
         f.editFundingAcceptedAt = [&f](E a) { a["seller"] = f.fundingIssuedAt() - 1; };
       },
       kFunding},
      {"acceptance at the funding challenge's expiry",
       [](SpendFixture& f) {
         // The upper bound is exclusive: the issue time plus 900000 is the expiry itself and
         // counts as too late.
         f.editFundingAcceptedAt = [&f](E a) { a["market"] = f.fundingIssuedAt() + 900000; };
       },
       kFunding},
      {"seller's funding proof signed by the buyer", fundingProofs([](E p) {
         // The signature is well formed and covers the seller's own challenge, so only the key
         // behind it is wrong.
         p["seller"]["signature"] = base64Encode(fixtureKey("buyer").signDigest(
             SpendFixture::fundingMessage(p["seller"]["challenge"])));
       }),
       kFunding},
      {"buyer's funding proof over the seller's challenge",
       fundingProofs([](E p) { p["buyer"] = p["seller"]; }), kFunding},
      {"copied contract hash of another contract", noChange, kContract,
       [=](Call& c) { c.contractHash = other; }},
      {"copied funding terms hash of other terms", noChange, kFunding,
       [=](Call& c) { c.termsHash = other; }},
      // The name the request is checked in.
      {"signer role outside the three", noChange, kPayout,
       [](Call& c) { c.signerRole = "arbiter"; }},
      {"signer key not the role's key", noChange, kPayout,
       [](Call& c) { c.signerKey = fixturePublicKey("seller"); }},
      // Deposit.
      {"deposit of another amount", deposit([](E d) { d["valueSats"] = "255001"; }), kPayout},
      {"deposit amount as a number", deposit([](E d) { d["valueSats"] = 255000; }), kPayout},
      {"deposit to another script",
       deposit([](E d) { d["scriptPubKey"] = "0020" + std::string(64, '0'); }), kPayout},
      {"deposit txid in uppercase", deposit([](E d) { d["txid"] = upper(d["txid"]); }), kPayout},
      {"output index -1", deposit([](E d) { d["vout"] = -1; }), kPayout},
      {"output index 2^32", deposit([](E d) { d["vout"] = 4294967296LL; }), kPayout},
      {"output index as a float", deposit([](E d) { d["vout"] = 1.0; }), kPayout},
      {"output index 2^32 - 1", [](SpendFixture& f) { f.vout = 4294967295U; }, kPass},
      // Decision.
      {"undisputed refund", [](SpendFixture& f) { f.scenario = "refund"; }, kPayout},
      {"undisputed release by the market", decision([](E d) { d["by"] = "market"; }), kPayout},
      {"disputed release by the buyer",
       disputed("release",
                [](SpendFixture& f) { f.editDecision = [](E d) { d["by"] = "buyer"; }; }),
       kPayout},
      {"disputed as a text", decision([](E d) { d["disputed"] = "false"; }), kPayout},
      {"disputed refund by the market, signed by the buyer", disputed("refund"), kPass},
      {"unknown disputed scenario", disputed("partial-refund"), kPayout},
      {"reason of 9 characters", reason("123456789"), kPayout},
      {"reason of 10 characters", reason("1234567890"), kPass},
      {"reason with a line feed", reason("Arrived,\nas described."), kPayout},
      {"reason with a tab", reason("Arrived,\tas described."), kPayout},
      {"reason with DEL", reason("Arrived, as described.\x7f"), kPayout},
      {"reason of 1000 UTF-16 units", reason(smileys), kPass},
      {"reason of 1001 UTF-16 units", reason(smileys + "a"), kPayout},
      {"reason of 1000 units with unpaired halves", reason(cutSmileys), kPass},
      {"reason of 1001 units with unpaired halves", reason(cutSmileys + "a"), kPayout},
      {"reason as a number", decision([](E d) { d["reason"] = 1234567890; }), kPayout},
      // Fee.
      {"networkFeeSats of 999", fee(999), kPayout},
      {"networkFeeSats of 1000", fee(1000), kPass},
      {"fee equal to the reserve: the buyer gets nothing back", fee(5000), kPass},
      {"fee above buyerFeeReserveSats", disputed("refund", fee(5001)), kPayout},
      {"fee as a number", decision([](E d) { d["networkFeeSats"] = 2000; }), kContract},
      // Seller award.
      {"release with an award of 0", decision([](E d) { d["sellerAwardSats"] = "0"; }), kPayout},
      {"refund with an award of 0",
       disputed("refund",
                [](SpendFixture& f) { f.editDecision = [](E d) { d["sellerAwardSats"] = "0"; }; }),
       kPayout},
      {"split with a seller award of 545", split(545), kPayout},
      {"split with a seller award of 546", split(546), kPass},
      {"split with a seller award of 0: one output", split(0), kPass},
      {"split with the whole price as award", split(250000), kPass},
      {"split with an award above the price", split(250001), kPayout},
      {"split with a null award", split(std::nullopt), kContract},
      // Payout list.
      {"payout list with the seller before the buyer",
       split(100000,
             [](SpendFixture& f) {
               // Both entries keep their role, amount and script, so their position is the only
               // thing that differs.
               f.editTransaction = [](E t) { std::swap(t["outputs"][0], t["outputs"][1]); };
             }),
       kPayout},
      {"payout list without the seller",
       transaction([](E t) { t["outputs"].erase(t["outputs"].begin() + 1); }), kPayout},
      {"payout list paying the seller's amount to the buyer",
       [](SpendFixture& f) {
         // Entry 0 is the buyer and entry 1 the seller. The seller's entry keeps its role and
         // amount, so only the script betrays the change.
         f.editPayouts = [](E p) { p[1]["scriptPubKey"] = p[0]["scriptPubKey"]; };
       },
       kPayout},
      // PSBT text and shape.
      {"PSBT as a number", transaction([](E t) { t["psbt"] = 1; }), kTypeFailure},
      {"PSBT text with line breaks",
       [](SpendFixture& f) { f.editPsbtText = [](std::string& t) { t.insert(64, "\n"); }; },
       {false, "PSBT is not base64"}},
      {"PSBT text in the URL-safe alphabet",
       [](SpendFixture& f) {
         f.editPsbtText = [](std::string& t) {
           if (t.find_first_of("+/") == std::string::npos) t = "no URL-safe difference";
           std::replace(t.begin(), t.end(), '+', '-');
           std::replace(t.begin(), t.end(), '/', '_');
         };
       },
       {false, "PSBT is not base64"}},
      {"a partial signature already present",
       inputMap([](SpendFixture& f, SpendMap& m) { m.push_back(f.partialSignature("seller")); }),
       kPayout},
      {"a BIP 32 derivation entry", inputMap([](SpendFixture& f, SpendMap& m) {
         // The entry is built as BIP 174 lays it out, the type byte 06 and then the public key.
         // Being well formed does not help it: the input may hold only the entries the request
         // calls for.
         const auto key = PublicKey::parseHex(f.orderPublicKey("buyer"))->bytes();
         Bytes entryKey{0x06};
         entryKey.insert(entryKey.end(), key.begin(), key.end());
         m.push_back({entryKey, {0xd3, 0x4d, 0xb3, 0x3f, 0x00, 0x00, 0x00, 0x80}});
       }),
       kPayout},
      {"no sighash type entry",
       inputMap([](SpendFixture&, SpendMap& m) { m.erase(m.begin() + 1); }), kPayout},
      {"sighash type ALL", inputMap([](SpendFixture&, SpendMap& m) { m[1].value[0] = 0x01; }),
       kPayout},
      {"an output map with an entry",
       [](SpendFixture& f) {
         // A single entry in the first output map is enough, since output maps are expected to be
         // empty.
         f.editOutputMaps = [](std::vector<SpendMap>& maps) {
           maps[0].push_back({{0x00}, {0x51}});
         };
       },
       kPayout},
      {"transaction version 1", spend([](Transaction& t) { t.version = littleEndianBytes32(1); }),
       kPayout},
      {"a non-zero lock time",
       spend([](Transaction& t) { t.lockTime = littleEndianBytes32(961640); }), kPayout},
      {"input sequence ffffffff",
       spend([](Transaction& t) { t.inputs[0].sequence = littleEndianBytes32(0xffffffff); }),
       kPayout},
      // The escrow review of the PSBT and the request's copies of it.
      {"witness UTXO one satoshi above the deposit",
       inputMap([](SpendFixture&, SpendMap& m) {
         // Entry 0 is the witness UTXO, whose value starts with the amount in little-endian order.
         // The lowest byte of 255000 is 18 in hex, so adding one gives 255001 without a carry.
         m[0].value[0] = static_cast<std::uint8_t>(m[0].value[0] + 1);
       }),
       {false, "Funding amount/outpoint not independently verified"}},
      {"PSBT fee one satoshi below the decided fee",
       spend([](Transaction& t) { t.outputs[0].amount += 1; }), kPayout},
      {"PSBT fee one satoshi above the decided fee",
       spend([](Transaction& t) { t.outputs[0].amount -= 1; }),
       {false, "Invalid outputs or excessive network fee"}},
      {"PSBT paying another script",
       spend([](Transaction& t) { t.outputs[1].script.back() ^= 0x01; }), kPayout},
      {"PSBT outputs in the other order",
       split(100000, spend([](Transaction& t) { std::swap(t.outputs[0], t.outputs[1]); })),
       kPayout},
      {"transactionHash of another transaction",
       transaction([=](E t) { t["transactionHash"] = other; }), kPayout},
      {"unsignedHex in uppercase",
       transaction([](E t) { t["unsignedHex"] = upper(t["unsignedHex"]); }), kPayout},
      {"txid in internal byte order", transaction([](E t) {
         // This is the right double SHA-256 in the order the hash yields it. A txid is written
         // with those bytes reversed, so only the byte order is wrong.
         t["txid"] = hexEncode(sha256d(*hexDecode(t["unsignedHex"].get<std::string>())));
       }),
       kPayout},
  };
}

TEST(SpendReview, EachSingleRuleViolationIsRefused) {
  for (const Row& row : rows()) {
    SCOPED_TRACE(row.name);
    // A new fixture for each row keeps one row's hooks from reaching the next.
    SpendFixture f;
    row.fixture(f);
    const SpendDocuments d = f.build();
    Call c = callFor(d);
    // The Call is altered only after callFor, which would otherwise overwrite the change.
    row.call(c);
    if (row.expect.pass) {
      EXPECT_NO_THROW(parseText(f, c, d.text));
    } else if (row.expect.message == kTypeFailure.message) {
      // A TypeFailure is matched by its type, whereas the refusals in the other branch are matched
      // by their message.
      EXPECT_THROW(parseText(f, c, d.text), TypeFailure);
    } else {
      EXPECT_TRUE(refused([&] { parseText(f, c, d.text); }, row.expect.message));
    }
  }
}

TEST(SpendReview, SplitWithoutSellerAwardPaysOnlyTheBuyer) {
  SpendFixture f;
  f.disputed = true;
  f.scenario = "split-refund";
  // With nothing for the seller, no output of 0 is written. The buyer's single output holds 255000
  // - 2000 = 253000.
  f.sellerAwardSats = 0;
  const SpendDocuments d = f.build();
  const auto review = parseText(f, callFor(d), d.text);
  ASSERT_EQ(d.spend.outputs.size(), 1u);
  EXPECT_EQ(d.spend.outputs[0].amount, 253000);
  const Json signedPayout = review.sign(fixtureKey("buyer"), true, true);
  EXPECT_EQ(EscrowPsbt::parse(signedPayout["psbt"].get<std::string>()).outputMaps().size(), 1u);
}

// Every member outside the contract bundle (the funding review's own tests sweep that) replaced
// by values of other types, with the authorization and request hashes recomputed so that each
// replacement reaches the checks behind them.
TEST(SpendReview, HostileValuesAtEveryLevelAreRefused) {
  SpendFixture f;
  const SpendDocuments d = f.build();
  // Paths are kept instead of references because each replacement is made in a new copy of the
  // request.
  std::vector<Json::json_pointer> paths;
  std::function<void(const Json&, const Json::json_pointer&)> collect =
      [&](const Json& doc, const Json::json_pointer& prefix) {
        if (doc.is_object()) {
          for (const auto& [name, value] : doc.items()) {
            const Json::json_pointer path = prefix / name;
            paths.push_back(path);
            // The bundle is still replaced as a whole; only its members are left out.
            if (path.to_string() != "/authorization/bundle") collect(value, path);
          }
        } else if (doc.is_array()) {
          for (std::size_t i = 0; i < doc.size(); ++i) {
            paths.push_back(prefix / i);
            collect(doc[i], prefix / i);
          }
        }
      };
  collect(d.request, Json::json_pointer());
  const std::vector<Json> values = {
      Json(), true, -1, 1.5, 18446744073709551615ULL, "", "x", Json::array(), Json::object()};
  const Json::json_pointer authorizationHash("/authorization/authorizationHash");
  const Json::json_pointer requestHash("/requestHash");
  for (const auto& path : paths) {
    for (const Json& value : values) {
      Json request = d.request;
      // A value equal to the one already there would leave the request valid, and the expected
      // refusal would not come.
      if (request[path] == value) continue;
      request[path] = value;
      const std::string where = path.to_string();
      // The trailing slash keeps out /authorization itself, which is no longer an object once
      // replaced. The hash member is left out too, because recomputing it would undo the
      // replacement.
      if (where.rfind("/authorization/", 0) == 0 && path != authorizationHash) {
        // The digest covers the object without its own hash, so the member has to go before digest
        // runs and come back afterwards.
        request["authorization"].erase("authorizationHash");
        request["authorization"]["authorizationHash"] = digest(request["authorization"]);
      }
      Call c = callFor(d);
      // When requestHash itself is the target, the Call keeps the true hash and the replaced
      // member has to fail on its own.
      if (path != requestHash) {
        request.erase("requestHash");
        c.requestHash = digest(request);
        request["requestHash"] = c.requestHash;
      }
      SCOPED_TRACE(where + " = " + value.dump());
      // No message is given, since the check that stops a value depends on its path and type.
      EXPECT_TRUE(refused([&] { parseText(f, c, request.dump()); }));
    }
  }
  const Call c = callFor(d);
  // Text that is not JSON surfaces as the parser's own error and not as a refusal.
  for (const std::string text : {"", "{", "[1,]", "{\"schema\":"}) {
    EXPECT_THROW(parseText(f, c, text), Json::parse_error);
  }
  // These are valid JSON but not objects, which the sweep above never tries at the top level; they
  // end in a TypeFailure.
  for (const std::string text : {"[]", "null", "\"x\"", "1"}) {
    EXPECT_THROW(parseText(f, c, text), TypeFailure);
  }
}

}  // namespace
}  // namespace zel
