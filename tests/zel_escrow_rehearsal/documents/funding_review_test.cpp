/*
 * Checks how a funding request is parsed, signed and verified, with a MarketFixture standing in
 * for the market that issues it. A table row first edits the fixture, then defaultCall reads the
 * user's copied hashes, clock and key from it, then the row may edit those arguments, and finally
 * parse builds the request text and hands everything over. That order matters, because hashes read
 * before a fixture edit would no longer match the documents. Signature tests work on the DER bytes
 * directly, and a last sweep puts values of other types into the request. Each test builds its own
 * fixture, so no state passes between them.
 */
#include <gtest/gtest.h>
#include <secp256k1.h>

#include <functional>
#include <optional>

#include "support/market_fixture.h"
#include "support/refusal.h"
#include "zel_escrow_rehearsal/documents/production_contract.h"
#include "zel_escrow_rehearsal/documents/production_funding.h"

namespace zel {
namespace {

using test::fixtureKey;
using test::fixturePublicKey;
using test::MarketFixture;
using test::refused;

// Arguments of one parse call, apart from the settings, the text and the market's key. requestRole
// picks whose request the fixture writes, while role is what the caller claims to be. Keeping them
// apart lets a row claim "arbiter" over an otherwise valid buyer request.
struct Call {
  std::string requestRole = "buyer";
  std::string copiedContractHash;
  std::string copiedTermsHash;
  std::int64_t now = 0;
  std::string ownKey;
  std::string role = "buyer";
};

// Builds arguments that agree with the fixture as it stands now. Call it after all fixture edits:
// the copied hashes are taken here and do not follow later changes.
Call defaultCall(const MarketFixture& f, std::string_view role = "buyer") {
  Call c;
  c.requestRole = std::string(role);
  c.copiedContractHash = f.contractHash();
  c.copiedTermsHash = f.fundingTermsHash();
  c.now = f.fundingNow();
  c.ownKey = fixturePublicKey(role);
  c.role = std::string(role);
  return c;
}

// Takes the text as given, so that tests can pass padded, malformed or hand-edited requests the
// fixture would not write itself.
ProductionFundingReview parseText(const MarketFixture& f, const Call& c, const std::string& text) {
  return ProductionFundingReview::parse(f.settings, text, c.copiedContractHash, c.copiedTermsHash,
                                        fixturePublicKey("market"), c.now, c.ownKey, c.role);
}

ProductionFundingReview parse(const MarketFixture& f, const Call& c) {
  return parseText(f, c, f.fundingRequestText(c.requestRole));
}

std::string upper(std::string text) {
  for (auto& ch : text) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  return text;
}

// Relies on Json keeping members in insertion order. Just the top level is turned round; nested
// objects keep their own order, and the values stay equal.
Json reversed(const Json& object) {
  Json out = Json::object();
  for (auto it = object.rbegin(); it != object.rend(); ++it) out[it.key()] = *it;
  return out;
}

// DER of (r, s) from their 32-byte values, minimal and non-negative.
Bytes der(const Hash32& r, const Hash32& s) {
  // DER integers are signed and must be as short as possible. Leading zeros go while the next byte
  // is below 0x80, so 00 00 7f becomes 7f but 00 80 stays. A value starting at 0x80 or above gains
  // a 00 so it does not read as negative. Zero ends as the single byte 00.
  const auto integer = [](const Hash32& v) {
    Bytes out(v.begin(), v.end());
    while (out.size() > 1 && out[0] == 0 && out[1] < 0x80) out.erase(out.begin());
    if (out[0] >= 0x80) out.insert(out.begin(), 0x00);
    // The size is taken before the insertion, so it counts the value bytes alone.
    out.insert(out.begin(), {0x02, static_cast<std::uint8_t>(out.size())});
    return out;
  };
  Bytes body = integer(r);
  const Bytes sPart = integer(s);
  body.insert(body.end(), sPart.begin(), sPart.end());
  // One length byte is enough: each integer takes at most 2 + 33 bytes, so the body is at most 70,
  // below the 128 where DER needs the long form.
  body.insert(body.begin(), {0x30, static_cast<std::uint8_t>(body.size())});
  return body;
}

// The same signature with s replaced by n - s: still valid ECDSA, but high S.
std::string highS(const std::string& base64) {
  const auto bytes = base64Decode(base64);
  const auto parsed = parseStrictDer(*bytes);
  Hash32 s = parsed->s;
  // The library's key negation is plain arithmetic modulo n, so it serves for s as well. It
  // returns 0 for a scalar that is zero or not below n, hence the check for 1.
  EXPECT_EQ(secp256k1_ec_seckey_negate(secp256k1_context_static, s.data()), 1);
  return base64Encode(der(parsed->r, s));
}

TEST(FundingReview, ValidRequestPassesForEachRoleAndItsProofVerifies) {
  const MarketFixture f;
  for (const char* role : {"buyer", "seller", "market"}) {
    SCOPED_TRACE(role);
    const auto review = parse(f, defaultCall(f, role));
    const Json request = f.fundingRequest(role);
    // Comparing dumps rather than values also pins the member order, which Json equality could let
    // pass or judge differently.
    EXPECT_EQ(review.terms().dump(), request["terms"].dump());
    EXPECT_EQ(review.challenge().dump(), request["challenge"].dump());
    EXPECT_EQ(review.publicKey(), fixturePublicKey(role));
    EXPECT_EQ(review.reviewJson(), request["terms"].dump(2));
    EXPECT_EQ(ProductionFundingReview::messageHash(review.challenge()),
              hexEncode(MarketFixture::fundingMessage(review.challenge())));

    const Json proof = review.sign(fixtureKey(role), true, f.fundingNow());
    EXPECT_EQ(proof.dump(), f.fundingProof(role).dump());
    EXPECT_NO_THROW(ProductionFundingReview::verify(
        fixturePublicKey(role), ProductionFundingReview::messageHash(proof["challenge"]),
        proof["signature"]));
    // Signing one millisecond later must give the identical proof, which shows that the signing
    // time is not part of it and that the signature is deterministic.
    EXPECT_EQ(review.sign(fixtureKey(role), true, f.fundingNow() + 1).dump(), proof.dump());
  }
}

TEST(FundingReview, ProofKeepsTheReceivedChallengeOrderAndSignsTheCanonicalText) {
  MarketFixture f;
  // The hook reverses the challenge as the market sends it, so expiresAt, normally last, comes
  // first.
  f.editFundingChallenge = [](Json& c, std::string_view) { c = reversed(c); };
  const Json proof = parse(f, defaultCall(f)).sign(fixtureKey("buyer"), true, f.fundingNow());
  EXPECT_EQ(proof["schema"], "zel-production-funding-proof-v1");
  EXPECT_EQ(proof["challenge"].dump(), f.fundingChallenge("buyer").dump());
  EXPECT_EQ(proof["challenge"].begin().key(), "expiresAt");
  // The expected signature comes from an untouched fixture, whose challenge has the usual order.
  // Equality therefore shows that the signed text does not depend on the order received, although
  // the proof repeats that order.
  EXPECT_EQ(proof["signature"], MarketFixture().fundingProof("buyer")["signature"]);
}

TEST(FundingReview, SignRefusesWithoutConfirmationAnotherKeyOrOutsideTheWindow) {
  const MarketFixture f;
  const auto review = parse(f, defaultCall(f));
  const std::int64_t issued = f.fundingIssuedAt();
  // The request was already accepted by parse, so a refusal here comes from sign's own checks of
  // confirmation, key and time.
  const auto fails = [&](const PrivateKey& key, bool confirmed, std::int64_t now) {
    return refused([&] { review.sign(key, confirmed, now); }, kFundingMismatch);
  };
  EXPECT_TRUE(fails(fixtureKey("buyer"), false, f.fundingNow()));
  EXPECT_TRUE(fails(fixtureKey("seller"), true, f.fundingNow()));
  EXPECT_TRUE(fails(fixtureKey("buyer"), true, issued - 1));
  // The window is half open: issued itself is accepted below, while issued - 1 and issued +
  // kWindowMs are refused.
  EXPECT_TRUE(fails(fixtureKey("buyer"), true, issued + test::kWindowMs));
  EXPECT_NO_THROW(review.sign(fixtureKey("buyer"), true, issued));
}

TEST(FundingReview, VerifyAcceptsOnlyStrictLowSCanonicalSignatures) {
  const MarketFixture f;
  // A contract proof is used here, not a funding proof: verify takes just a key, a message hash
  // and a signature, so it serves both kinds of challenge.
  const Json proof = f.proof("seller");
  const std::string key = fixturePublicKey("seller");
  const std::string hash = hexEncode(MarketFixture::contractMessage(proof["challenge"]));
  const std::string good = proof["signature"];
  EXPECT_NO_THROW(ProductionFundingReview::verify(key, hash, good));

  const Bytes goodDer = *base64Decode(good);
  const auto parsed = parseStrictDer(goodDer);
  ASSERT_TRUE(parsed.has_value());
  const auto withDer = [](Bytes bytes) { return Json(base64Encode(bytes)); };
  Bytes trailing = goodDer;
  trailing.push_back(0x00);
  Bytes trailingInside = trailing;
  // Byte 1 is the sequence length, which excludes the two header bytes. Raising it takes the extra
  // byte into the sequence: a 70-byte signature has length 68, and with the added byte 71 and 69.
  // The plain trailing case leaves the old length, so its extra byte lies outside.
  trailingInside[1] = static_cast<std::uint8_t>(trailingInside.size() - 2);
  Bytes paddedR = goodDer;  // r with a needless leading zero
  // The layout is 30, length, 02, length of r, then r from offset 4. After the insertion both
  // lengths must grow by one; otherwise the row would test a broken length instead of a needless
  // zero.
  paddedR.insert(paddedR.begin() + 4, 0x00);
  paddedR[3] = static_cast<std::uint8_t>(paddedR[3] + 1);
  paddedR[1] = static_cast<std::uint8_t>(paddedR.size() - 2);
  Bytes negativeR = goodDer;
  // Setting the top bit of the first value byte makes r negative in DER without changing any
  // length.
  negativeR[4] = static_cast<std::uint8_t>(negativeR[4] | 0x80);
  // This differs from the good text only when the DER length is not a multiple of 3: 70 bytes
  // encode with "==", 71 with "=", and 69 with none.
  std::string unpadded = good;
  while (!unpadded.empty() && unpadded.back() == '=') unpadded.pop_back();
  const Hash32 zero{};

  // Each entry is wrong in a different way. The zero and n rows go through der, so their encoding
  // is minimal and what is wrong is the value, which must lie between 1 and n - 1. The overlong
  // row adds 104 characters, so it passes 100 whatever the length of the good signature.
  const std::vector<std::pair<const char*, Json>> signatures = {
      {"high S", highS(good)},
      {"padding removed", unpadded},
      {"line break", good.substr(0, 20) + "\n" + good.substr(20)},
      {"trailing byte after the sequence", withDer(trailing)},
      {"trailing byte inside the sequence", withDer(trailingInside)},
      {"r not minimal", withDer(paddedR)},
      {"r negative", withDer(negativeR)},
      {"r zero", withDer(der(zero, parsed->s))},
      {"s zero", withDer(der(parsed->r, zero))},
      {"r equal to n", withDer(der(kCurveOrder, parsed->s))},
      {"longer than 100 characters", good + std::string(104, 'A')},
      {"empty", ""},
      {"not base64", "!!!!"},
      {"a number", 12},
      {"null", nullptr},
  };
  for (const auto& [name, signature] : signatures) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(
        refused([&] { ProductionFundingReview::verify(key, hash, signature); }, kFundingMismatch));
  }
  EXPECT_TRUE(
      refused([&] { ProductionFundingReview::verify(fixturePublicKey("buyer"), hash, good); },
              kFundingMismatch));
  EXPECT_TRUE(refused([&] { ProductionFundingReview::verify(key, std::string(64, 'a'), good); },
                      kFundingMismatch));
  // The hash is the right one apart from its letter case, so the message hash has to be given in
  // lowercase.
  EXPECT_TRUE(refused([&] { ProductionFundingReview::verify(key, upper(hash), good); }));
}

TEST(FundingReview, LengthCapIs50000Units) {
  const MarketFixture f;
  const Call c = defaultCall(f);
  const std::string text = f.fundingRequestText("buyer");
  // Also keeps the subtraction below from wrapping: UTF-8 text never has more UTF-16 units than
  // bytes, so fewer than 50000 bytes means fewer than 50000 units.
  ASSERT_LT(text.size(), 50000u);
  // Trailing spaces are legal JSON whitespace, so the padded text means the same and length alone
  // decides. Exactly 50000 units pass and 50001 are refused.
  const std::string padded = text + std::string(50000 - utf16Length(text), ' ');
  EXPECT_NO_THROW(parseText(f, c, padded));
  EXPECT_TRUE(refused([&] { parseText(f, c, padded + " "); }, kFundingMismatch));
}

// Says how parse must end. contract and funding stand for the two refusals, kContractMismatch and
// kFundingMismatch, and typeFailure for a thrown TypeFailure, so a row also pins which check
// catches it.
enum class Expect { pass, contract, funding, typeFailure };

// The two edits run at different moments: fixture before the default arguments are derived, call
// on the finished arguments.
struct Row {
  const char* name;
  std::function<void(MarketFixture&)> fixture;
  std::function<void(Call&)> call;
  Expect expect;
};

using E = Json&;
using RoleView = std::string_view;
const std::function<void(MarketFixture&)> kNoChange = [](MarketFixture&) {};
const std::function<void(Call&)> kSameCall = [](Call&) {};

// The edit chosen decides what stays consistent. Edits through terms change the terms before they
// are hashed, so the copied hash still matches and the rule itself must refuse them. Edits through
// request change the assembled document and leave the copied hashes alone. Rows that pass mark the
// exact edge of a rule or show that member order is free. For "now equal to expiresAt", the
// default clock is already 60000 ms past issuing, so adding 900000 - 60000 lands on the expiry.
std::vector<Row> rows() {
  const Expect pass = Expect::pass, contract = Expect::contract, funding = Expect::funding,
               type = Expect::typeFailure;
  const std::string other = hexEncode(sha256(asBytes("other")));
  // Adapts a one-argument edit to the fixture's hook, which also receives the role. The inner
  // lambda holds its own copy of the edit because it outlives this call.
  const auto request = [](std::function<void(E)> edit) {
    return [edit](MarketFixture& f) { f.editFundingRequest = [edit](E r, RoleView) { edit(r); }; };
  };
  const auto challenge = [](std::function<void(E)> edit) {
    return
        [edit](MarketFixture& f) { f.editFundingChallenge = [edit](E c, RoleView) { edit(c); }; };
  };
  const auto proofs = [](std::function<void(E)> edit) {
    return [edit](MarketFixture& f) { f.editProofs = edit; };
  };
  const auto accepted = [](std::function<void(E)> edit) {
    return [edit](MarketFixture& f) { f.editAcceptedAt = edit; };
  };
  const auto receipt = [](std::function<void(E)> edit) {
    return [edit](MarketFixture& f) { f.editReceipt = edit; };
  };
  const auto terms = [](std::function<void(E)> edit) {
    return [edit](MarketFixture& f) { f.editTerms = edit; };
  };
  return {
      // Envelope and bundle shape.
      {"request schema", request([](E r) { r["schema"] = "zel-production-funding-request-v2"; }),
       kSameCall, funding},
      {"request with an extra member", request([](E r) { r["note"] = 1; }), kSameCall, contract},
      {"bundle as an array", request([](E r) { r["bundle"] = Json::array(); }), kSameCall, type},
      {"bundle with an extra member", request([](E r) { r["bundle"]["note"] = 1; }), kSameCall,
       contract},
      {"proofs without the market", proofs([](E p) { p.erase("market"); }), kSameCall, contract},
      {"acceptedAt as a text", request([](E r) { r["bundle"]["acceptedAt"] = "now"; }), kSameCall,
       type},
      {"acceptedAt with an extra party", accepted([](E a) { a["arbiter"] = a["buyer"]; }),
       kSameCall, contract},
      // Role and own key.
      {"role outside the three", kNoChange, [](Call& c) { c.role = "arbiter"; }, funding},
      {"own key not the role's key", kNoChange,
       [](Call& c) { c.ownKey = fixturePublicKey("seller"); }, funding},
      // Contract proofs.
      {"proof without signature", proofs([](E p) { p["seller"].erase("signature"); }), kSameCall,
       contract},
      {"proof as a text", proofs([](E p) { p["seller"] = "signed"; }), kSameCall, contract},
      {"proof schema",
       proofs([](E p) { p["seller"]["schema"] = "zel-production-contract-proof-v2"; }), kSameCall,
       funding},
      {"acceptance time as a float", accepted([](E a) { a["seller"] = a["seller"].get<double>(); }),
       kSameCall, funding},
      {"acceptance time as a text", accepted([](E a) { a["seller"] = "1767225720000"; }), kSameCall,
       funding},
      {"acceptance before its challenge",
       [](MarketFixture& f) { f.editAcceptedAt = [&f](E a) { a["seller"] = f.issuedAt - 1; }; },
       kSameCall, contract},
      {"acceptance at its challenge's expiry",
       [](MarketFixture& f) {
         // Moves the funding challenge later, so the late acceptance does not come after it.
         // Otherwise the row could meet the separate rule that funding is issued no earlier than
         // the latest acceptance.
         f.fundingIssuedAfter = 900000;
         f.editAcceptedAt = [&f](E a) { a["seller"] = f.issuedAt + 900000; };
       },
       kSameCall, contract},
      {"acceptance at its challenge's last millisecond",
       [](MarketFixture& f) {
         f.fundingIssuedAfter = 900000;
         // The contract challenge's window is half open too: with 900000 ms, an acceptance at
         // 899999 is still inside and one at 900000 is not.
         f.editAcceptedAt = [&f](E a) { a["seller"] = f.issuedAt + 899999; };
       },
       kSameCall, pass},
      {"seller proof signed by the buyer", proofs([](E p) {
         // The signature is well formed and covers the right challenge; just the key is wrong, so
         // it must fail against the seller's public key.
         p["seller"]["signature"] = base64Encode(fixtureKey("buyer").signDigest(
             MarketFixture::contractMessage(p["seller"]["challenge"])));
       }),
       kSameCall, funding},
      {"seller proof with high S", proofs([](E p) {
         p["seller"]["signature"] = highS(p["seller"]["signature"].get<std::string>());
       }),
       kSameCall, funding},
      {"buyer proof over the seller's challenge", proofs([](E p) { p["buyer"] = p["seller"]; }),
       kSameCall, contract},
      {"copied contract hash of another contract", kNoChange,
       [=](Call& c) { c.copiedContractHash = other; }, contract},
      {"bundle contract with funding enabled",
       [](MarketFixture& f) { f.editContract = [](E c) { c["fundingEnabled"] = true; }; },
       kSameCall, contract},
      // Receipt.
      {"receipt with funding enabled", receipt([](E r) { r["fundingEnabled"] = true; }), kSameCall,
       funding},
      {"receipt with a wrong proof hash", receipt([=](E r) { r["proofHashes"]["market"] = other; }),
       kSameCall, funding},
      {"receipt hash not the receipt's digest",
       request([=](E r) { r["bundle"]["receipt"]["receiptHash"] = other; }), kSameCall, funding},
      {"receipt without its hash",
       request([](E r) { r["bundle"]["receipt"].erase("receiptHash"); }), kSameCall, funding},
      {"receipt members reordered",
       request([](E r) { r["bundle"]["receipt"] = reversed(r["bundle"]["receipt"]); }), kSameCall,
       pass},
      // Terms, each rebuilt by the market with its hash and copied by the user.
      {"two confirmations", terms([](E t) { t["minimumConfirmations"] = 2; }), kSameCall, funding},
      {"another deposit value", terms([](E t) { t["valueSats"] = "255001"; }), kSameCall, funding},
      {"another script", terms([](E t) { t["scriptPubKey"] = "0020" + std::string(64, '0'); }),
       kSameCall, funding},
      {"spending authorised", terms([](E t) { t["spendingAuthorized"] = true; }), kSameCall,
       funding},
      {"replacement authorised", terms([](E t) { t["replacementPolicy"] = "authorized"; }),
       kSameCall, funding},
      {"copied terms hash in uppercase", kNoChange,
       [](Call& c) { c.copiedTermsHash = upper(c.copiedTermsHash); }, funding},
      {"copied terms hash of other terms", kNoChange, [=](Call& c) { c.copiedTermsHash = other; },
       funding},
      {"request terms other than the copied terms",
       request([](E r) { r["terms"]["depositPolicy"] = "any-output"; }), kSameCall, funding},
      {"request terms members reordered", request([](E r) { r["terms"] = reversed(r["terms"]); }),
       kSameCall, pass},
      // Funding challenge.
      {"challenge schema",
       challenge([](E c) { c["schema"] = "zel-production-funding-challenge-v2"; }), kSameCall,
       funding},
      {"challenge purpose", challenge([](E c) { c["purpose"] = "spend"; }), kSameCall, funding},
      {"challenge origin", challenge([](E c) { c["origin"] = "https://other.zel.example"; }),
       kSameCall, funding},
      {"challenge for another order",
       challenge([](E c) { c["orderId"] = "00000000-0000-4000-8000-000000000000"; }), kSameCall,
       funding},
      {"challenge for another contract", challenge([=](E c) { c["contractHash"] = other; }),
       kSameCall, funding},
      {"challenge for other terms", challenge([=](E c) { c["fundingTermsHash"] = other; }),
       kSameCall, funding},
      {"challenge for the seller", challenge([](E c) { c["role"] = "seller"; }), kSameCall,
       funding},
      {"challenge for the seller key",
       challenge([](E c) { c["publicKey"] = fixturePublicKey("seller"); }), kSameCall, funding},
      {"nonce of 65 digits", challenge([](E c) { c["nonce"] = std::string(65, 'a'); }), kSameCall,
       funding},
      {"challenge with an extra member", challenge([](E c) { c["note"] = 1; }), kSameCall,
       contract},
      {"challenge as an array", request([](E r) { r["challenge"] = Json::array(); }), kSameCall,
       type},
      {"window one millisecond short",
       challenge([](E c) { c["expiresAt"] = c["issuedAt"].get<std::int64_t>() + 899999; }),
       kSameCall, funding},
      {"now equal to expiresAt", kNoChange, [](Call& c) { c.now += 900000 - 60000; }, funding},
      {"issued before the latest acceptance",
       [](MarketFixture& f) {
         // The hook captures the fixture it is stored in and reads it when the documents are
         // built. The fixture must therefore stay in place; a copy would still read the first one.
         f.editAcceptedAt = [&f](E a) { a["market"] = f.fundingIssuedAt() + 1; };
       },
       kSameCall, funding},
      {"issued at the latest acceptance",
       [](MarketFixture& f) {
         // Equal times pass, so the funding challenge may be issued in the very millisecond of the
         // last acceptance, but not one before it.
         f.editAcceptedAt = [&f](E a) { a["market"] = f.fundingIssuedAt(); };
       },
       kSameCall, pass},
  };
}

TEST(FundingReview, EachSingleRuleViolationIsRefused) {
  for (const Row& row : rows()) {
    SCOPED_TRACE(row.name);
    MarketFixture f;
    // Fixture edit, default arguments, argument edit: in another order the copied hashes would
    // miss the fixture's change, or defaultCall would overwrite the row's own arguments.
    row.fixture(f);
    Call c = defaultCall(f);
    row.call(c);
    switch (row.expect) {
      case Expect::pass:
        EXPECT_NO_THROW(parse(f, c));
        break;
      case Expect::contract:
        EXPECT_TRUE(refused([&] { parse(f, c); }, kContractMismatch));
        break;
      case Expect::funding:
        EXPECT_TRUE(refused([&] { parse(f, c); }, kFundingMismatch));
        break;
      case Expect::typeFailure:
        EXPECT_THROW(parse(f, c), TypeFailure);
        break;
    }
  }
}

// Every member of the request outside the contract (which the contract review's own sweep
// covers) replaced by values of other types, with no hash recomputed.
TEST(FundingReview, WrongTypesAtEveryLevelAreRefused) {
  const MarketFixture f;
  const Call c = defaultCall(f);
  const Json base = f.fundingRequest("buyer");
  std::vector<std::vector<std::string>> paths;
  // A std::function rather than a plain lambda, because the body calls itself by name. It lists
  // every object member it reaches, parents before children; arrays are listed whole and not
  // entered.
  std::function<void(const Json&, std::vector<std::string>)> collect =
      [&](const Json& doc, std::vector<std::string> prefix) {
        for (const auto& [name, value] : doc.items()) {
          auto path = prefix;
          path.push_back(name);
          paths.push_back(path);
          // Stops the descent below the contract's direct members. bundle.contract has length 2
          // and is entered, so its members are listed at length 3, but objects among them are not
          // opened.
          const bool inContract = path.size() >= 3 && path[1] == "contract";
          if (value.is_object() && !inContract) collect(value, path);
        }
      };
  collect(base, {});
  const std::vector<Json> values = {Json(), true, 1.5, "x", Json::array(), Json::object()};
  for (const auto& path : paths) {
    for (const Json& value : values) {
      Json request = base;
      Json* node = &request;
      // The path came from the same base document, so indexing finds existing members and creates
      // none.
      for (const auto& name : path) node = &(*node)[name];
      // Skips a replacement equal to the original, such as true over true, since that request
      // would still be valid and the expected refusal would not come.
      if (*node == value) continue;
      *node = value;
      std::string where;
      for (const auto& name : path) where += "." + name;
      SCOPED_TRACE(where + " = " + value.dump());
      // No particular refusal is asked for, since the check that catches a wrong type depends on
      // the member replaced.
      EXPECT_TRUE(refused([&] { parseText(f, c, request.dump()); }));
    }
  }
  // Text that is not JSON surfaces as the parser's own exception. The array below is valid JSON of
  // the wrong type, so it gets past the parser and ends in TypeFailure.
  for (const std::string text : {"", "{", "[1,]"}) {
    EXPECT_THROW(parseText(f, c, text), Json::parse_error);
  }
  EXPECT_THROW(parseText(f, c, "[]"), TypeFailure);
}

}  // namespace
}  // namespace zel
