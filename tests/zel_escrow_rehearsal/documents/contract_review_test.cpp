/*
 * Exercises ProductionContractReview from both ends: parse must accept a request or refuse it with
 * the expected failure, and sign must give a proof equal to the one the fixture builds.
 * MarketFixture plays the market; its edit hooks change one stage of the request, and defaultCall
 * then collects the matching arguments for parse. A large table of rows runs through one loop,
 * each row changing the fixture, the call, or both. The fixture has to be edited before
 * defaultCall, because the contract hash and the time are read from it there.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>

#include "support/market_fixture.h"
#include "support/refusal.h"
#include "zel_escrow_rehearsal/documents/production_contract.h"
#include "zel_escrow_rehearsal/documents/production_order_keys.h"

namespace zel {
namespace {

using test::fixtureKey;
using test::fixturePublicKey;
using test::MarketFixture;
using test::refused;

// Everything parse takes besides the request; defaults are the buyer's view of the fixture.
struct Call {
  BuildSettings settings;
  // Selects whose request the fixture writes, apart from the role the caller claims below. A row
  // can therefore make the two disagree, as when role becomes seller while the request and the own
  // key stay the buyer's.
  std::string requestRole = "buyer";
  std::string copiedHash;
  std::string marketKey;
  // In milliseconds. The fixture's time lies 60000 after the issue time and the window is 900000
  // long, so adding 839999 reaches the last accepted moment and adding 840000 is already too late.
  std::int64_t now = 0;
  std::string ownKey;
  std::string role = "buyer";
};

// Copies values out of the fixture as it stands now. A later edit to the fixture would leave
// copiedHash or now stale, and the request would then be refused for that instead of for the rule
// under test.
Call defaultCall(const MarketFixture& f, std::string_view role = "buyer") {
  Call c;
  c.settings = f.settings;
  c.requestRole = std::string(role);
  c.copiedHash = f.contractHash();
  c.marketKey = fixturePublicKey("market");
  c.now = f.now();
  c.ownKey = fixturePublicKey(role);
  c.role = std::string(role);
  return c;
}

// The request text is written at this point, so hooks set on the fixture take effect here, while
// the other arguments come from the call as the row left it.
ProductionContractReview parse(const MarketFixture& f, const Call& c) {
  return ProductionContractReview::parse(c.settings, f.requestText(c.requestRole), c.copiedHash,
                                         c.marketKey, c.now, c.ownKey, c.role);
}

std::string upper(std::string text) {
  // The parameter is unsigned char because toupper is undefined for negative values other than
  // EOF, which a plain char can hold.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char ch) { return static_cast<char>(std::toupper(ch)); });
  return text;
}

// Gives a hash of the right form, 64 hex digits, so a row using it is refused because the value
// does not match and not because it is malformed.
std::string otherHash(std::string_view seed) {
  return hexEncode(sha256(asBytes(seed)));
}

// The count is in repetitions of the unit, not in bytes, which lets a character of several bytes
// be repeated whole.
std::string repeat(std::string_view unit, std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) out += unit;
  return out;
}

// Tells apart the ways of measuring a text: 5000 of these are 20000 bytes but exactly 10000 UTF-16
// units, the longest title accepted. With 4999 of them plus the two unpaired halves the sum is
// again 9998 + 2 = 10000.
const std::string kEmoji = "\xf0\x9f\x93\x93";  // U+1F4D3: four UTF-8 bytes, two UTF-16 units
// A low and a high half, unpaired (in that order no pair forms): three bytes and one unit each.
const std::string kHalves = "\xED\xB0\x80\xED\xA0\xBD";

// Runs the whole path for each of the three roles: parse, compare what was read, sign, then verify
// the signature with the role's public key.
TEST(ContractReview, ValidRequestPassesForEachRoleAndItsProofVerifies) {
  const MarketFixture f;
  for (const char* role : {"buyer", "seller", "market"}) {
    SCOPED_TRACE(role);
    const auto review = parse(f, defaultCall(f, role));
    const Json request = f.request(role);
    // Comparing the dumps also checks member order and number form, since the library's own
    // equality treats 1 and 1.0 as the same.
    EXPECT_EQ(review.contract().dump(), request["contract"].dump());
    EXPECT_EQ(review.challenge().dump(), request["challenge"].dump());
    EXPECT_EQ(review.publicKey(), fixturePublicKey(role));
    // This is the digest the signature further down is verified against, so the hash shown by the
    // review is the one that gets signed.
    EXPECT_EQ(review.messageHash(), hexEncode(MarketFixture::contractMessage(review.challenge())));

    const Json proof = review.sign(fixtureKey(role), true, f.now());
    EXPECT_EQ(proof.dump(), f.proof(role).dump());  // the market's own construction
    const auto der = base64Decode(proof["signature"].get<std::string>());
    // Has to be an ASSERT, since the optional is dereferenced next and an EXPECT would carry on
    // with an empty one.
    ASSERT_TRUE(der.has_value());
    EXPECT_TRUE(verifyDigestSignature(fixtureKey(role).publicKey(),
                                      MarketFixture::contractMessage(f.challenge(role)), *der));
    // A second later the proof is identical, byte for byte. The time only decides whether signing
    // is allowed and does not enter the proof, and the signature itself must be deterministic.
    EXPECT_EQ(review.sign(fixtureKey(role), true, f.now() + 1000).dump(), proof.dump());
  }
}

TEST(ContractReview, ProofKeepsTheReceivedChallengeOrderAndSignsTheCanonicalText) {
  MarketFixture f;
  // Turns the member order around so that expiresAt comes first. The proof has to echo that order,
  // while the digest is taken over the canonical text and so must not depend on it.
  f.editChallenge = [](Json& challenge, std::string_view) {
    Json reversed = Json::object();
    for (auto it = challenge.rbegin(); it != challenge.rend(); ++it) reversed[it.key()] = *it;
    challenge = reversed;
  };
  const auto review = parse(f, defaultCall(f));
  const Json proof = review.sign(fixtureKey("buyer"), true, f.now());

  std::vector<std::string> names;
  for (const auto& [name, value] : proof.items()) names.push_back(name);
  // The proof's own members have a fixed order, whatever order the challenge arrived in.
  EXPECT_EQ(names, (std::vector<std::string>{"schema", "challenge", "signature"}));
  EXPECT_EQ(proof["schema"], "zel-production-contract-proof-v1");
  EXPECT_EQ(proof["challenge"].dump(), f.challenge("buyer").dump());
  EXPECT_EQ(proof["challenge"].begin().key(), "expiresAt");

  const auto der = base64Decode(proof["signature"].get<std::string>());
  ASSERT_TRUE(der.has_value());
  EXPECT_TRUE(verifyDigestSignature(fixtureKey("buyer").publicKey(),
                                    MarketFixture::contractMessage(proof["challenge"]), *der));
  // The same challenge in its original order signs to the same proof signature.
  EXPECT_EQ(proof["signature"], MarketFixture().proof("buyer")["signature"]);
}

TEST(ContractReview, ReviewJsonIsTheIndentedContractInReceivedOrder) {
  const MarketFixture f;
  const auto review = parse(f, defaultCall(f));
  const std::string text = review.reviewJson();
  // The reader library's own indented writer agrees with ours on this contract's values.
  EXPECT_EQ(text, f.contract().dump(2));
  // Searching backwards from position 0 can only match at the very start, so a result of 0 means
  // the text begins with this literal. It pins the indentation and the leading members without
  // relying on the library's writer.
  EXPECT_EQ(
      text.rfind("{\n  \"schema\": \"zel-production-contract-review-v3\",\n  \"chainProfile\": "
                 "{\n    \"network\": \"main\",\n",
                 0),
      0u);
}

// One successful parse does not settle the matter: sign checks the confirmation, the key and the
// time again on each call. The same review object is used throughout, so a refused call must not
// spoil it for the accepted calls at the end.
TEST(ContractReview, SignRefusesWithoutConfirmationAnotherKeyOrOutsideTheWindow) {
  const MarketFixture f;
  const auto review = parse(f, defaultCall(f));
  // Belongs to none of the contract's parties, whereas the seller key tried before it is a party's
  // key but not that of the reviewed role. Both have to be refused.
  const auto stranger = PrivateKey::fromBytes(sha256(asBytes("stranger")));
  const std::int64_t issued = f.issuedAt;
  EXPECT_TRUE(
      refused([&] { review.sign(fixtureKey("buyer"), false, f.now()); }, kContractMismatch));
  EXPECT_TRUE(
      refused([&] { review.sign(fixtureKey("seller"), true, f.now()); }, kContractMismatch));
  EXPECT_TRUE(refused([&] { review.sign(*stranger, true, f.now()); }, kContractMismatch));
  EXPECT_TRUE(
      refused([&] { review.sign(fixtureKey("buyer"), true, issued - 1); }, kContractMismatch));
  // The window includes its start and excludes its end: the issue time itself is accepted, issue
  // time plus the window is refused, and one millisecond less is accepted.
  EXPECT_TRUE(refused([&] { review.sign(fixtureKey("buyer"), true, issued + test::kWindowMs); },
                      kContractMismatch));
  EXPECT_NO_THROW(review.sign(fixtureKey("buyer"), true, issued));
  EXPECT_NO_THROW(review.sign(fixtureKey("buyer"), true, issued + test::kWindowMs - 1));
}

TEST(ContractReview, LengthCapCountsUtf16UnitsBeforeReading) {
  MarketFixture f;
  // Four-byte characters make the text's UTF-8 length far exceed its UTF-16 length.
  f.editSnapshot = [](Json& s) { s["title"] = repeat(kEmoji, 4000); };
  const Call c = defaultCall(f);
  const std::string text = f.requestText("buyer");
  // Guards the subtraction on the next line, which is unsigned and would wrap to a huge padding
  // length if the text were already over the cap.
  ASSERT_LT(utf16Length(text), 40000u);
  // Trailing spaces are valid JSON whitespace, so the padding changes the length and nothing else.
  // The text then has exactly 40000 UTF-16 units, and at least 48000 bytes, because each of the
  // 4000 emoji takes two more bytes than units.
  const std::string padded = text + std::string(40000 - utf16Length(text), ' ');
  ASSERT_GT(padded.size(), 40000u);
  // The shared parse helper writes its text from the fixture, so a text padded by the test needs
  // its own call with the same arguments.
  const auto parseText = [&](const std::string& t) {
    return ProductionContractReview::parse(c.settings, t, c.copiedHash, c.marketKey, c.now,
                                           c.ownKey, c.role);
  };
  EXPECT_NO_THROW(parseText(padded));
  EXPECT_TRUE(refused([&] { parseText(padded + " "); }, kContractMismatch));
  // Refused by length, not by the reader.
  EXPECT_TRUE(refused([&] { parseText(std::string(40001, '{')); }, kContractMismatch));
  EXPECT_TRUE(refused([&] { parseText(std::string(10'000'000, ' ')); }, kContractMismatch));
}

// In the rows, typeFailure is kept for a contract, challenge or keys member that is not an object.
// A single value of the wrong type, such as a revision given as text, counts as a mismatch.
enum class Expect { pass, mismatch, typeFailure };

// One case of the table. The fixture step shapes what the market sends, the call step what the
// signer's side passes along with it, and they run in that order.
struct Row {
  const char* name;
  std::function<void(MarketFixture&)> fixture;
  std::function<void(Call&)> call;
  Expect expect;
};

using E = Json&;
// The fixture computes the later hashes over the edited snapshot, so a bad value reaches its own
// rule instead of failing as a hash mismatch.
auto snapshot(std::function<void(E)> edit) {
  return [edit](MarketFixture& f) { f.editSnapshot = edit; };
}
auto preflight(std::function<void(E)> edit) {
  return [edit](MarketFixture& f) { f.editPreflight = edit; };
}
// Used for members that other parts of the contract build on, such as the identity keys, and for
// plain ones such as the schema or the fee policy.
auto inputs(std::function<void(E)> edit) {
  return [edit](MarketFixture& f) { f.editContractInputs = edit; };
}
// This edit already finds the order keys and scripts in place, which the rows need in order to
// swap, reorder or rebuild them.
auto contract(std::function<void(E)> edit) {
  return [edit](MarketFixture& f) { f.editContract = edit; };
}
// The hook's second argument is dropped, so the edit applies to whichever challenge the fixture
// builds.
auto challenge(std::function<void(E)> edit) {
  return [edit](MarketFixture& f) { f.editChallenge = [edit](E c, std::string_view) { edit(c); }; };
}
auto request(std::function<void(E)> edit) {
  return [edit](MarketFixture& f) { f.editRequest = [edit](E r, std::string_view) { edit(r); }; };
}
// Sets the amount at its source, so the snapshot, preflight and contract all carry the same price
// and only the limit is tested: 546 passes and 545 does not. At 2100000000000000 the price equals
// the whole coin supply, and it is the deposit, with the 5000 sats of fee reserve added, that goes
// over.
auto price(std::uint64_t sats) {
  return [sats](MarketFixture& f) { f.sellerPriceSats = sats; };
}
// The total deposit follows the reserve, so the accepted ends of its range, 1000 and 100000, pass
// without any further edit.
auto fee(std::uint64_t sats) {
  return [sats](MarketFixture& f) { f.buyerFeeReserveSats = sats; };
}
// Applies a first, then b. The two must touch different things: each stage has a single hook, so
// two edits of the same stage would leave only the second in force.
auto both(std::function<void(MarketFixture&)> a, std::function<void(MarketFixture&)> b) {
  return [a, b](MarketFixture& f) {
    a(f);
    b(f);
  };
}
// Works because Json keeps members in the order they were inserted. Only the outer level is turned
// around; nested values are copied unchanged.
Json reversed(const Json& object) {
  Json out = Json::object();
  for (auto it = object.rbegin(); it != object.rend(); ++it) out[it.key()] = *it;
  return out;
}
// Returns the three order keys as buyer, seller, market, or sorted as text. For lowercase hex of
// equal length, sorting the text gives the same order as sorting the bytes.
std::vector<std::string> orderKeyTexts(const Json& contract, bool sorted) {
  std::vector<std::string> keys;
  for (const char* role : {"buyer", "seller", "market"})
    keys.push_back(contract["orderKeys"][role]);
  if (sorted) std::sort(keys.begin(), keys.end());
  return keys;
}

const std::function<void(MarketFixture&)> kNoChange = [](MarketFixture&) {};
const std::function<void(Call&)> kSameCall = [](Call&) {};

// Lists the cases, often in pairs on either side of a limit. Mismatch rows all expect the same
// failure, so a row that broke a second rule by accident would still look right. A new row should
// therefore leave everything else consistent, and a passing neighbour is the best evidence that it
// does.
std::vector<Row> singleRuleRows() {
  const Expect pass = Expect::pass, no = Expect::mismatch, type = Expect::typeFailure;
  const std::string other = otherHash("other");
  const std::string otherId = "00000000-0000-4000-8000-000000000000";
  // This is 2^53 - 1; up to it a double holds every integer exactly. It bounds both the revision
  // and the expiry time, so the latest issue time accepted is this less 900000.
  const std::int64_t maxSafe = 9007199254740991;
  return {
      // Settings and envelope.
      {"origin setting with a trailing solidus",
       [](MarketFixture& f) { f.settings.marketOrigin += "/"; }, kSameCall, no},
      {"origin setting over http",
       [](MarketFixture& f) { f.settings.marketOrigin = "http://market.zel.example"; }, kSameCall,
       no},
      {"origin setting with an explicit port",
       [](MarketFixture& f) { f.settings.marketOrigin = "https://market.zel.example:8443"; },
       kSameCall, pass},
      {"request schema", request([](E r) { r["schema"] = "zel-production-contract-request-v2"; }),
       kSameCall, no},
      {"request with an extra member", request([](E r) { r["note"] = "x"; }), kSameCall, no},
      {"request without challenge", request([](E r) { r.erase("challenge"); }), kSameCall, no},
      {"contract as a text", request([](E r) { r["contract"] = "{}"; }), kSameCall, type},
      {"challenge as an array", request([](E r) { r["challenge"] = Json::array(); }), kSameCall,
       type},
      // Contract members.
      {"contract schema", inputs([](E c) { c["schema"] = "zel-production-contract-review-v2"; }),
       kSameCall, no},
      {"contract with an extra member", contract([](E c) { c["note"] = "x"; }), kSameCall, no},
      {"contract without payoutScripts", contract([](E c) { c.erase("payoutScripts"); }), kSameCall,
       no},
      {"contract funding enabled", contract([](E c) { c["fundingEnabled"] = true; }), kSameCall,
       no},
      {"contract funding flag as text", contract([](E c) { c["fundingEnabled"] = "false"; }),
       kSameCall, no},
      {"contract origin", inputs([](E c) { c["origin"] = "https://other.zel.example"; }), kSameCall,
       no},
      {"revision 0", [](MarketFixture& f) { f.revision = 0; }, kSameCall, no},
      {"revision -1", [](MarketFixture& f) { f.revision = -1; }, kSameCall, no},
      {"revision 1.0", [](MarketFixture& f) { f.revision = 1.0; }, kSameCall, no},
      {"revision as text", [](MarketFixture& f) { f.revision = "1"; }, kSameCall, no},
      {"revision 2^53", [=](MarketFixture& f) { f.revision = maxSafe + 1; }, kSameCall, no},
      {"revision 2^53 - 1", [=](MarketFixture& f) { f.revision = maxSafe; }, kSameCall, pass},
      {"chain profile checkpoint",
       inputs([](E c) { c["chainProfile"]["checkpointHeight"] = 961641; }), kSameCall, no},
      {"chain profile height as text",
       inputs([](E c) { c["chainProfile"]["checkpointHeight"] = "961640"; }), kSameCall, no},
      {"chain profile members reordered",
       inputs([](E c) { c["chainProfile"] = reversed(c["chainProfile"]); }), kSameCall, pass},
      // Preflight.
      {"preflight schema", preflight([](E p) { p["schema"] = "zel-escrow-order-preflight-v2"; }),
       kSameCall, no},
      {"preflight funding enabled", preflight([](E p) { p["fundingEnabled"] = true; }), kSameCall,
       no},
      {"preflight signing enabled", preflight([](E p) { p["signingEnabled"] = true; }), kSameCall,
       no},
      {"preflight payment mode", preflight([](E p) { p["paymentMode"] = "card"; }), kSameCall, no},
      {"preflight payment mode direct", preflight([](E p) { p["paymentMode"] = "direct"; }),
       kSameCall, pass},
      {"preflight with an extra member", preflight([](E p) { p["note"] = "x"; }), kSameCall, no},
      {"preflight without signingEnabled", preflight([](E p) { p.erase("signingEnabled"); }),
       kSameCall, no},
      {"snapshot hash in uppercase",
       preflight([](E p) { p["snapshotHash"] = upper(p["snapshotHash"]); }), kSameCall, no},
      {"account binding hash of 63 digits",
       preflight([](E p) { p["accountBindingHash"] = std::string(63, 'a'); }), kSameCall, no},
      {"snapshot hash of another snapshot", preflight([=](E p) { p["snapshotHash"] = other; }),
       kSameCall, no},
      {"preflight hash of another preflight",
       inputs([=](E c) { c["preflight"]["preflightHash"] = other; }), kSameCall, no},
      // Snapshot.
      {"snapshot with an extra member", snapshot([](E s) { s["note"] = "x"; }), kSameCall, no},
      {"snapshot without listingId", snapshot([](E s) { s.erase("listingId"); }), kSameCall, no},
      {"snapshot of another order", snapshot([=](E s) { s["orderId"] = otherId; }), kSameCall, no},
      {"order id in uppercase", [](MarketFixture& f) { f.orderId = upper(f.orderId); }, kSameCall,
       no},
      {"order id without dashes",
       [](MarketFixture& f) { f.orderId = "3f2b8c1e5a4d4e6f9b7a1c2d3e4f5a6b"; }, kSameCall, no},
      {"delivery by pickup", snapshot([](E s) { s["delivery"] = "pickup"; }), kSameCall, no},
      {"empty title", snapshot([](E s) { s["title"] = ""; }), kSameCall, no},
      {"title of 10000 units", snapshot([](E s) { s["title"] = repeat(kEmoji, 5000); }), kSameCall,
       pass},
      {"title of 10001 units", snapshot([](E s) { s["title"] = repeat(kEmoji, 5000) + "a"; }),
       kSameCall, no},
      {"title of 10000 units with unpaired halves",
       snapshot([](E s) { s["title"] = repeat(kEmoji, 4999) + kHalves; }), kSameCall, pass},
      {"title of 10001 units with unpaired halves",
       snapshot([](E s) { s["title"] = repeat(kEmoji, 4999) + kHalves + "a"; }), kSameCall, no},
      {"description as a number", snapshot([](E s) { s["description"] = 5; }), kSameCall, no},
      {"terms null", snapshot([](E s) { s["terms"] = nullptr; }), kSameCall, no},
      {"free-form members of any type", snapshot([](E s) {
         // A text, a mixed array and a null must all pass, which shows that the review puts no
         // type on these members.
         s["shipping"] = "by arrangement";
         s["platformFeePolicy"] = Json::array({1, 2.5, nullptr});
         s["destinationCountry"] = nullptr;
       }),
       kSameCall, pass},
      // Amounts.
      {"price 545", price(545), kSameCall, no},
      {"price 546 as 0.00000546", price(546), kSameCall, pass},
      {"price with ten fraction digits",
       both(price(546), snapshot([](E s) { s["totalZel"] = "0.0000054600"; })), kSameCall, no},
      {"price with eight fraction digits", snapshot([](E s) { s["totalZel"] = "0.00250000"; }),
       kSameCall, pass},
      {"totalZel of another value", snapshot([](E s) { s["totalZel"] = "0.0026"; }), kSameCall, no},
      {"totalZel without a whole part", snapshot([](E s) { s["totalZel"] = ".0025"; }), kSameCall,
       no},
      {"totalZel with a leading zero", snapshot([](E s) { s["totalZel"] = "00.0025"; }), kSameCall,
       no},
      {"totalZel as a number", snapshot([](E s) { s["totalZel"] = 0.0025; }), kSameCall, no},
      {"preflight price as a number",
       both(price(546), preflight([](E p) { p["sellerPriceSats"] = 546; })), kSameCall, no},
      {"preflight price with a leading zero",
       preflight([](E p) { p["sellerPriceSats"] = "0250000"; }), kSameCall, no},
      {"contract price as a number", inputs([](E c) { c["sellerPriceSats"] = 250000; }), kSameCall,
       no},
      {"fee reserve 999", fee(999), kSameCall, no},
      {"fee reserve 1000", fee(1000), kSameCall, pass},
      {"fee reserve 100000", fee(100000), kSameCall, pass},
      {"fee reserve 100001", fee(100001), kSameCall, no},
      {"total deposit one more",
       inputs([](E c) { c["totalDepositSats"] = std::to_string(250000 + 5000 + 1); }), kSameCall,
       no},
      {"price above the coin supply", price(2100000000000001), kSameCall, no},
      {"total deposit above the coin supply", price(2100000000000000), kSameCall, no},
      {"fee policy minimum as a number",
       inputs([](E c) { c["feePolicy"]["minimumOutputSats"] = 546; }), kSameCall, no},
      {"fee policy with an extra member", inputs([](E c) { c["feePolicy"]["note"] = "x"; }),
       kSameCall, no},
      {"fee policy members reordered",
       inputs([](E c) { c["feePolicy"] = reversed(c["feePolicy"]); }), kSameCall, pass},
      // Identity keys and role.
      {"seller key equal to the buyer key",
       inputs([](E c) { c["keys"]["seller"] = c["keys"]["buyer"]; }), kSameCall, no},
      {"seller key off the curve",
       inputs([](E c) { c["keys"]["seller"] = "02" + std::string(64, 'f'); }), kSameCall, no},
      {"seller key in uppercase",
       inputs([](E c) { c["keys"]["seller"] = upper(c["keys"]["seller"]); }), kSameCall, no},
      {"keys with an extra member", inputs([](E c) { c["keys"]["arbiter"] = c["keys"]["market"]; }),
       kSameCall, no},
      {"keys as an array", contract([](E c) { c["keys"] = Json::array(); }), kSameCall, type},
      {"keys members reordered", inputs([](E c) { c["keys"] = reversed(c["keys"]); }), kSameCall,
       pass},
      {"role seller with the buyer key", kNoChange, [](Call& c) { c.role = "seller"; }, no},
      {"role outside the three", kNoChange, [](Call& c) { c.role = "arbiter"; }, no},
      {"own key not the buyer key", kNoChange,
       [](Call& c) { c.ownKey = fixturePublicKey("seller"); }, no},
      {"market key of another market", kNoChange,
       [](Call& c) {
         // A real key on the curve, so the refusal comes from comparing it with the contract's
         // market key and not from failing to read it.
         c.marketKey = PrivateKey::fromBytes(sha256(asBytes("other market")))->publicKey().hex();
       },
       no},
      // Derived members.
      {"order keys of buyer and seller swapped",
       contract([](E c) { std::swap(c["orderKeys"]["buyer"], c["orderKeys"]["seller"]); }),
       kSameCall, no},
      {"order keys equal to the identity keys", contract([](E c) { c["orderKeys"] = c["keys"]; }),
       kSameCall, no},
      {"order keys members reordered",
       contract([](E c) { c["orderKeys"] = reversed(c["orderKeys"]); }), kSameCall, pass},
      {"witness script in role order", contract([](E c) {
         c["witnessScript"] = MarketFixture::witnessScriptOf(orderKeyTexts(c, false), false);
         // Computed again from the changed witness script, so the two still agree and the order of
         // the keys is the only thing wrong.
         c["scriptPubKey"] = MarketFixture::scriptPubKeyOf(c["witnessScript"].get<std::string>());
       }),
       kSameCall, no},
      {"witness script in uppercase", contract([](E c) {
         c["witnessScript"] = upper(c["witnessScript"]);
         // As above, the script hash follows the changed text, leaving the letter case as the one
         // violation.
         c["scriptPubKey"] = MarketFixture::scriptPubKeyOf(c["witnessScript"].get<std::string>());
       }),
       kSameCall, no},
      {"script hash of another script", contract([](E c) {
         // The reverse of the role-order row: the witness script stays correct and only the script
         // hash belongs to a different one.
         c["scriptPubKey"] = MarketFixture::scriptPubKeyOf(
             MarketFixture::witnessScriptOf(orderKeyTexts(c, false), false));
       }),
       kSameCall, no},
      {"script as a legacy script hash",
       contract([](E c) { c["scriptPubKey"] = "a914" + std::string(40, '0') + "87"; }), kSameCall,
       no},
      {"payout scripts from the order keys",
       contract([](E c) { c["payoutScripts"] = MarketFixture::payoutScriptsOf(c["orderKeys"]); }),
       kSameCall, no},
      {"payout scripts with the market", contract([](E c) {
         // The added script is built properly from the market's identity key, so what gets refused
         // is the presence of a third payout entry.
         c["payoutScripts"]["market"] =
             MarketFixture::p2wpkhOf(c["keys"]["market"].get<std::string>());
       }),
       kSameCall, no},
      {"payout scripts members reordered",
       contract([](E c) { c["payoutScripts"] = reversed(c["payoutScripts"]); }), kSameCall, pass},
      // Contract hash.
      {"copied hash in uppercase", kNoChange, [](Call& c) { c.copiedHash = upper(c.copiedHash); },
       no},
      {"copied hash with a line feed", kNoChange, [](Call& c) { c.copiedHash += "\n"; }, no},
      {"copied hash of another contract", kNoChange, [=](Call& c) { c.copiedHash = other; }, no},
      {"contract hash not the contract's digest", request([=](E r) {
         // The contract, the challenge and the copied hash all name the same wrong value and so
         // agree with each other. Only computing the digest of the contract afresh can reveal it.
         // The edit is made on the finished request, after the fixture has filled in its own
         // hashes.
         r["contract"]["contractHash"] = other;
         r["challenge"]["contractHash"] = other;
       }),
       [=](Call& c) { c.copiedHash = other; }, no},
      // Challenge.
      {"challenge schema",
       challenge([](E c) { c["schema"] = "zel-production-contract-challenge-v2"; }), kSameCall, no},
      {"challenge purpose", challenge([](E c) { c["purpose"] = "payment"; }), kSameCall, no},
      {"challenge origin", challenge([](E c) { c["origin"] = "https://other.zel.example"; }),
       kSameCall, no},
      {"challenge for another contract", challenge([=](E c) { c["contractHash"] = other; }),
       kSameCall, no},
      {"challenge for another order", challenge([=](E c) { c["orderId"] = otherId; }), kSameCall,
       no},
      {"challenge revision 2", challenge([](E c) { c["revision"] = 2; }), kSameCall, no},
      {"challenge revision 1.0", challenge([](E c) { c["revision"] = 1.0; }), kSameCall, no},
      {"challenge for the seller", challenge([](E c) { c["role"] = "seller"; }), kSameCall, no},
      {"challenge for the seller key",
       challenge([](E c) { c["publicKey"] = fixturePublicKey("seller"); }), kSameCall, no},
      {"nonce in uppercase", challenge([](E c) { c["nonce"] = upper(c["nonce"]); }), kSameCall, no},
      {"nonce of 63 digits", challenge([](E c) { c["nonce"] = std::string(63, 'a'); }), kSameCall,
       no},
      {"challenge with an extra member", challenge([](E c) { c["note"] = "x"; }), kSameCall, no},
      {"challenge without nonce", challenge([](E c) { c.erase("nonce"); }), kSameCall, no},
      {"issue time as a float", challenge([](E c) { c["issuedAt"] = c["issuedAt"].get<double>(); }),
       kSameCall, no},
      {"window one millisecond short",
       challenge([](E c) { c["expiresAt"] = c["issuedAt"].get<std::int64_t>() + 899999; }),
       kSameCall, no},
      {"window one millisecond long",
       challenge([](E c) { c["expiresAt"] = c["issuedAt"].get<std::int64_t>() + 900001; }),
       kSameCall, no},
      {"now at the issue time", kNoChange, [](Call& c) { c.now -= 60000; }, pass},
      {"now before the issue time", kNoChange, [](Call& c) { c.now -= 60001; }, no},
      {"now at the last millisecond", kNoChange, [](Call& c) { c.now += 900000 - 60000 - 1; },
       pass},
      {"now equal to expiresAt", kNoChange, [](Call& c) { c.now += 900000 - 60000; }, no},
      {"issue time before the epoch", [](MarketFixture& f) { f.issuedAt = -60000; }, kSameCall, no},
      {"expiry at 2^53 - 1", [=](MarketFixture& f) { f.issuedAt = maxSafe - 900000; }, kSameCall,
       pass},
      {"expiry past 2^53 - 1", [=](MarketFixture& f) { f.issuedAt = maxSafe - 900000 + 1; },
       kSameCall, no},
  };
}

TEST(ContractReview, EachSingleRuleViolationIsRefused) {
  for (const Row& row : singleRuleRows()) {
    SCOPED_TRACE(row.name);
    // A new fixture for each row, so no hook or amount carries over to the next.
    MarketFixture f;
    row.fixture(f);
    // Has to stand between the two edits. It picks up the hash and time of the edited fixture, for
    // instance when a row moves the issue time, and the call edit then changes those values last.
    Call c = defaultCall(f);
    row.call(c);
    switch (row.expect) {
      case Expect::pass: {
        // Declared outside the assertion so that the review is still there for the checks after
        // it. If parse throws, the ASSERT leaves the whole test, and the remaining rows do not
        // run.
        std::optional<ProductionContractReview> review;
        ASSERT_NO_THROW(review.emplace(parse(f, c)));
        // Every contract that passes gives the buyer an order key matching its derived key.
        const PrivateKey key =
            ProductionOrderKeys::signingKey(review->contract(), "buyer", fixtureKey("buyer"));
        // derive is given the contract alone, while signingKey also has the buyer's private key.
        // Their agreement shows that the buyer can sign for the order key named in the contract.
        EXPECT_EQ(key.publicKey().hex(), ProductionOrderKeys::derive(review->contract())["buyer"]);
        break;
      }
      case Expect::mismatch:
        EXPECT_TRUE(refused([&] { parse(f, c); }, kContractMismatch));
        break;
      case Expect::typeFailure:
        EXPECT_THROW(parse(f, c), TypeFailure);
        break;
    }
  }
}

TEST(ContractReview, FixtureOrderKeysAreNotAlreadyInRoleOrder) {
  // Otherwise the role-order row above would not test the sorting.
  const Json contract = MarketFixture().contract();
  // The row with the hash of another script depends on this as well: with keys already sorted, its
  // role-order script would be the correct one and the request would pass. A change to the
  // fixture's keys can bring this about.
  EXPECT_NE(orderKeyTexts(contract, false), orderKeyTexts(contract, true));
}

}  // namespace
}  // namespace zel
