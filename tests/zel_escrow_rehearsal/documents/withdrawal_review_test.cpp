/*
 * Checks how a withdrawal request is parsed, reviewed and signed, by feeding it valid, borderline,
 * broken and hostile input. A test usually sets fields or installs edit hooks on a
 * WithdrawalFixture, then calls reviewOf, which hands the fixture's request text and typed values
 * to Review::parse; the resulting review is compared field by field or asked to sign. Refusals go
 * through two helpers: refusedWith demands one exact message, while failsCleanly accepts a small
 * set of failure types. Fixture changes have to be made before reviewOf runs, because the request
 * is taken from the fixture at that point.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/vector_files.h"
#include "support/withdrawal_fixture.h"
#include "zel_escrow_rehearsal/documents/production_contract.h"
#include "zel_escrow_rehearsal/documents/production_withdrawal.h"
#include "zel_market_escrow_lab/failures.h"
#include "zel_market_escrow_lab/unified_digest.h"

namespace zel {
namespace {

using test::WithdrawalFixture;
using Review = ProductionWithdrawalReview;
using Change = std::function<void(WithdrawalFixture&)>;

// Message expected when the parent bytes cannot be read as a transaction. It is kept apart from
// kWithdrawalMismatch so a test can tell a parsing failure from a rule of the review.
constexpr std::string_view kMalformedTransaction = "Malformed transaction";

// Passes the fixture's values in the order settings, request text, typed destination, copied hash,
// maximum fee, public key. Several of these are plain text, so two swapped arguments could still
// compile and show up just as a refusal.
Review reviewOf(const WithdrawalFixture& f) {
  return Review::parse(f.settings, f.requestText(), f.typedDestination(), f.copiedHash(),
                       f.maximumFee, f.givenPublicKey());
}

// Passes when the call fails with one of the signer's failures carrying exactly the message.
template <typename F>
testing::AssertionResult refusedWith(F&& call, std::string_view message) {
  // A call that returns normally falls through both handlers to the last line and counts as a
  // failed assertion. The specific handler has to stand before the std::exception one, or the
  // message would never be compared.
  try {
    call();
  } catch (const FormatFailure& failure) {
    // The whole text has to match, so a request refused for a different reason than the case names
    // is reported along with the message it really gave.
    if (failure.what() == message) return testing::AssertionSuccess();
    return testing::AssertionFailure() << "refused with \"" << failure.what() << "\"";
  } catch (const std::exception& other) {
    return testing::AssertionFailure() << "other failure: " << other.what();
  }
  return testing::AssertionFailure() << "accepted";
}

// Passes when the call is refused by the signer's failures or by the JSON reader; anything
// else (acceptance, a reader type error from an unchecked access, another exception) fails.
template <typename F>
testing::AssertionResult failsCleanly(F&& call) {
  // The message is not compared, because a malformed value may be stopped by different checks
  // depending on its type. What matters here is the kind of exception: standard exceptions outside
  // the three listed types are reported as foreign.
  try {
    call();
  } catch (const FormatFailure&) {
    return testing::AssertionSuccess();
  } catch (const TypeFailure&) {
    return testing::AssertionSuccess();
  } catch (const Json::parse_error&) {
    return testing::AssertionSuccess();
  } catch (const std::exception& other) {
    return testing::AssertionFailure() << "foreign failure: " << other.what();
  }
  return testing::AssertionFailure() << "accepted";
}

// The character is taken as unsigned char because std::toupper is undefined for negative values
// other than EOF, which a plain char above 0x7f can produce.
std::string upper(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return text;
}

// Skips four hex digits, the version opcode and the push length, and decodes the rest: "0014"
// followed by 40 digits gives a 20-byte program. The decoded result is dereferenced unchecked, so
// the script must be valid hex with at least four digits.
Bytes programOf(std::string_view script) {
  return *hexDecode(script.substr(4));
}

// Runs the address decoder over a shared vector file. A case with a "script" member must decode to
// exactly that script, and a case without one must be refused. A missing file skips the test, but
// a file with an empty list fails it, so the loop cannot pass by doing nothing.
TEST(WithdrawalDestination, PublishedAddresses) {
  const std::filesystem::path file = test::vectors("bech32_destinations.json");
  if (!std::filesystem::exists(file)) GTEST_SKIP() << "no shared vectors at " << file;
  const Json cases = parseJson(test::readFile(file)).at("cases");
  ASSERT_FALSE(cases.empty());
  for (const Json& c : cases) {
    const std::string address = c.at("address");
    SCOPED_TRACE(address + " (" + c.at("why").get<std::string>() + ")");
    if (c.contains("script")) {
      EXPECT_EQ(Review::destinationScript(address), c.at("script").get<std::string>());
    } else {
      EXPECT_TRUE(refusedWith([&] { Review::destinationScript(address); }, kWithdrawalMismatch));
    }
  }
}

// Builds addresses with one property wrong at a time and a checksum computed over the altered
// content, so that the checksum does not hide the rule under test. The literal addresses with
// mixed case are the exception: bech32 forbids mixing cases within one string.
TEST(WithdrawalDestination, EncodedPrograms) {
  const Bytes keyHash = programOf(test::kKeyHashScript);
  const Bytes scriptHash = programOf(test::kScriptHashScript);
  // A 32-byte program leaves 4 padding bits; a set one must be refused.
  std::vector<std::uint8_t> padded = {0};
  // The leading 0 is the witness version, which takes one five-bit group of its own. The 32-byte
  // program follows as 52 groups, 260 bits for 256 bits of data.
  for (const auto v : test::fiveBitGroups(scriptHash)) padded.push_back(v);
  // The lowest bit of the last group is one of the four padding bits, so the program itself stays
  // the same. A 20-byte program would not do here: 160 bits fill 32 groups exactly and leave no
  // padding.
  padded.back() |= 1;
  const auto sized = [](std::size_t n) { return Bytes(n, 0x5a); };
  const struct {
    const char* why;
    std::string address;
    std::string script;  // empty: refused
  } cases[] = {
      {"own key hash", WithdrawalFixture::ownAddress(), WithdrawalFixture::ownScript()},
      {"script hash", test::segwitAddress("bc", 0, scriptHash), "0020" + hexEncode(scriptHash)},
      {"version 0 under the bech32m constant",
       test::segwitAddress("bc", 0, keyHash, test::Checksum::bech32m), ""},
      {"version 1 under the bech32 constant", test::segwitAddress("bc", 1, scriptHash), ""},
      {"another network", test::segwitAddress("tb", 0, keyHash), ""},
      {"regtest", test::segwitAddress("bcrt", 0, keyHash), ""},
      {"19-byte program", test::segwitAddress("bc", 0, sized(19)), ""},
      {"21-byte program", test::segwitAddress("bc", 0, sized(21)), ""},
      {"31-byte program", test::segwitAddress("bc", 0, sized(31)), ""},
      {"33-byte program", test::segwitAddress("bc", 0, sized(33)), ""},
      {"40-byte program", test::segwitAddress("bc", 0, sized(40)), ""},
      {"set padding bit", test::bech32Encode("bc", padded, test::Checksum::bech32), ""},
      {"one uppercase letter", "bc1Qw508d6qejxtdg4y5r3zarvary0c5xw7kv8f3t4", ""},
      {"uppercase prefix", "BC1qw508d6qejxtdg4y5r3zarvary0c5xw7kv8f3t4", ""},
      {"separator only", "bc1", ""},
      {"empty", "", ""},
  };
  // An empty script marks a refusal, so a case that should decode must state its expected script.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.why) + ": " + c.address);
    if (!c.script.empty()) {
      EXPECT_EQ(Review::destinationScript(c.address), c.script);
    } else {
      EXPECT_TRUE(refusedWith([&] { Review::destinationScript(c.address); }, kWithdrawalMismatch));
    }
  }
}

TEST(WithdrawalReview, RebuildsTheWithdrawalForEitherDestination) {
  // The sizes follow from the layout of one input and one output: version 4, input count 1,
  // outpoint 36, empty script length 1, sequence 4, output count 1, amount 8, script length 1,
  // script, lock time 4. That is 60 bytes plus the script, so a 22-byte key hash script gives 82
  // and a 34-byte script hash gives 94.
  const struct {
    std::string_view address, script;
    std::size_t bytes;
  } cases[] = {{test::kKeyHashAddress, test::kKeyHashScript, 82},
               {test::kScriptHashAddress, test::kScriptHashScript, 94}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.address));
    WithdrawalFixture f;
    f.destination = c.address;
    f.destinationScript = c.script;
    const Review review = reviewOf(f);
    // The transaction is serialised again from the review and compared with the fixture's own
    // bytes, which shows that the review holds the same transaction and not merely an accepted
    // request.
    const Bytes rebuilt = review.transaction().serialize();
    EXPECT_EQ(rebuilt.size(), c.bytes);
    EXPECT_EQ(hexEncode(rebuilt), hexEncode(f.unsignedBytes()));
    EXPECT_EQ(review.inputAmount(), f.valueSats);
    EXPECT_EQ(review.ownScript(), WithdrawalFixture::ownScript());

    const Json request = f.request();
    // The expected review is written out with literal amounts, 100000 less a fee of 500 leaving
    // 99500, so a change in the fixture's defaults shows up here. Amounts are strings while the
    // output index is a number, and the comparison is on the displayed text, so formatting counts
    // too.
    Json shown = Json::object();
    shown["network"] = "ZEL Blake2b mainnet";
    shown["role"] = "buyer";
    shown["sourceTxid"] = f.parentId();
    shown["sourceOutput"] = f.vout;
    shown["inputSats"] = "100000";
    shown["destination"] = c.address;
    shown["receiveSats"] = "99500";
    shown["feeSats"] = "500";
    shown["requestHash"] = request.at("requestHash");
    shown["liveConfirmationsVerifiedByPhone"] = false;
    EXPECT_EQ(review.reviewJson(), displayText(shown));
  }
}

// What the panels show beside the review, without reading its request again.
TEST(WithdrawalReview, GivesTheCheckedAddressAmountAndFee) {
  const struct {
    const char* name;
    std::string_view address, script;
    std::uint64_t value, fee;
  } cases[] = {
      {"key hash", test::kKeyHashAddress, test::kKeyHashScript, 100000, 500},
      {"script hash, 546 left", test::kScriptHashAddress, test::kScriptHashScript, 1546, 1000},
      {"fee of one", test::kKeyHashAddress, test::kKeyHashScript, 7000, 1},
  };
  // The amount received is the spent value less the fee: 1546 - 1000 leaves 546, the lowest
  // remainder accepted in these tests, and 7000 - 1 leaves 6999.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WithdrawalFixture f;
    f.destination = c.address;
    f.destinationScript = c.script;
    f.valueSats = c.value;
    f.feeSats = c.fee;
    const Review review = reviewOf(f);
    EXPECT_EQ(review.destination(), c.address);
    EXPECT_EQ(review.outputSats(), c.value - c.fee);
    EXPECT_EQ(review.feeSats(), c.fee);
  }
}

// The lowest byte comes first and the width decides the length. A value too large for the width
// loses its high bytes, as 0x1ff in one byte gives ff. A width of 10 exceeds the 64-bit value and
// must be filled with zeros; shifting a 64-bit integer by 64 or more bits would be undefined.
TEST(WithdrawalReview, LittleEndianFields) {
  EXPECT_EQ(hexEncode(Review::le(0x0102030405060708ULL, 8)), "0807060504030201");
  EXPECT_EQ(hexEncode(Review::le(0xfffffffe, 4)), "feffffff");
  EXPECT_EQ(hexEncode(Review::le(0x1ff, 1)), "ff");
  EXPECT_EQ(hexEncode(Review::le(1, 10)), "01000000000000000000");
}

// Holds the accepted side of limits whose refused side is in RefusesEachBrokenRule: a maximum fee
// of 10000 against 10001, 220000 characters against 220001, 100 parent inputs or outputs against
// 101, and 1046 - 500 = 546 against 1045 - 500 = 545. When a limit moves, both tables have to move
// with it.
TEST(WithdrawalReview, AcceptsTheLimits) {
  const struct {
    const char* name;
    Change change;
  } cases[] = {
      {"maximum fee 10000", [](auto& f) { f.maximumFee = "10000"; }},
      {"fee equal to the maximum", [](auto& f) { f.feeSats = 1000; }},
      {"546 left after the fee", [](auto& f) { f.valueSats = 1046; }},
      {"request text of 220000 characters", [](auto& f) { f.padTextTo = 220000; }},
      {"first output", [](auto& f) { f.vout = 0; }},
      {"last of 100 outputs", [](auto& f) { f.parentOutputs = 100, f.vout = 99; }},
      {"100 parent inputs", [](auto& f) { f.parentInputs = 100; }},
      {"parent with witnesses", [](auto& f) { f.witnessParent = true; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WithdrawalFixture f;
    c.change(f);
    EXPECT_NO_THROW(reviewOf(f));
  }
}

// Each case starts from a fresh fixture, applies one change and names the exact message. Where a
// change would also upset a neighbouring check, the related values are changed together, so that
// the refusal comes from the rule the case is named after.
TEST(WithdrawalReview, RefusesEachBrokenRule) {
  // The edit is captured by value because the returned function is stored in the table and runs
  // long after this lambda's parameter is gone.
  const auto editRequest = [](std::function<void(Json&)> edit) {
    return [edit](WithdrawalFixture& f) { f.editRequest = edit; };
  };
  // Shorthand for replacing or adding one top-level member. The name is kept as a pointer, so it
  // has to be a string that outlives the table, such as a literal.
  const auto member = [&](const char* name, Json value) {
    return editRequest([name, value](Json& r) { r[name] = value; });
  };
  // A real key derived from a fixed label. Cases using it are therefore refused for naming the
  // wrong key, not for holding an unusable one.
  const std::string otherKey = PrivateKey::fromBytes(sha256(asBytes("other")))->publicKey().hex();
  const struct {
    const char* name;
    Change change;
    std::string_view failure;
  } cases[] = {
      // Size, member set and fixed values.
      {"request text of 220001 characters", [](auto& f) { f.padTextTo = 220001; },
       kWithdrawalMismatch},
      {"extra member", member("note", "x"), kContractMismatch},
      {"missing member", [](auto& f) { f.editHashed = [](Json& r) { r.erase("vout"); }; },
       kContractMismatch},
      {"extra parent member", editRequest([](Json& r) { r["parent"]["index"] = 1; }),
       kContractMismatch},
      {"schema", member("schema", "zel-production-withdrawal-request-v2"), kWithdrawalMismatch},
      {"chain profile", editRequest([](Json& r) { r["chainProfile"]["checkpointHeight"] = 1; }),
       kWithdrawalMismatch},
      {"role", member("role", "seller"), kWithdrawalMismatch},
      {"request for another key", editRequest([otherKey](Json& r) { r["publicKey"] = otherKey; }),
       kWithdrawalMismatch},
      {"given another key", [otherKey](auto& f) { f.typed.publicKey = otherKey; },
       kWithdrawalMismatch},
      {"given key off the curve",
       [](auto& f) {
         // An x coordinate of all f digits is larger than the secp256k1 field prime, so no point
         // has it. The same text goes into the request and the given key, so a difference between
         // the two cannot be the cause of the refusal.
         const std::string bad = "02" + std::string(64, 'f');
         f.typed.publicKey = bad;
         f.editRequest = [bad](Json& r) { r["publicKey"] = bad; };
       },
       kWithdrawalMismatch},
      {"origin", member("origin", "https://market.zel.example:8443"), kWithdrawalMismatch},
      // What the user typed or copied.
      {"typed destination with a trailing space",
       [](auto& f) { f.typed.destination = f.destination + " "; }, kWithdrawalMismatch},
      {"copied hash differs", [](auto& f) { f.typed.hash = std::string(64, '0'); },
       kWithdrawalMismatch},
      {"copied hash in uppercase", [](auto& f) { f.typed.hash = upper(f.copiedHash()); },
       kWithdrawalMismatch},
      {"request hash member that is not the request's digest",
       [](auto& f) { f.editHashed = [](Json& r) { r["requestHash"] = std::string(64, '1'); }; },
       kWithdrawalMismatch},
      // Fees.
      {"maximum fee 10001", [](auto& f) { f.maximumFee = "10001"; }, kWithdrawalMismatch},
      {"maximum fee 0", [](auto& f) { f.maximumFee = "0"; }, kWithdrawalMismatch},
      {"maximum fee with a leading zero", [](auto& f) { f.maximumFee = "0999"; },
       kWithdrawalMismatch},
      {"empty maximum fee", [](auto& f) { f.maximumFee = ""; }, kWithdrawalMismatch},
      {"fee above the maximum", [](auto& f) { f.maximumFee = "499"; }, kWithdrawalMismatch},
      {"fee as a JSON number", member("feeSats", 500), kWithdrawalMismatch},
      {"545 left after the fee", [](auto& f) { f.valueSats = 1045; }, kWithdrawalMismatch},
      // The parent.
      {"parent in uppercase hex",
       editRequest([](Json& r) { r["parentHex"] = upper(r["parentHex"].get<std::string>()); }),
       kWithdrawalMismatch},
      {"parent with an odd digit",
       editRequest([](Json& r) { r["parentHex"] = r["parentHex"].get<std::string>() + "0"; }),
       kWithdrawalMismatch},
      {"parent of 9 bytes", editRequest([](Json& r) {
         // Eighteen hex digits are nine bytes, less than the ten that even a transaction with no
         // inputs and outputs takes. The expected message is the review's own, whereas the twenty
         // bytes of the next case get the parser's message.
         r["parentHex"] = r["parentHex"].get<std::string>().substr(0, 18);
       }),
       kWithdrawalMismatch},
      {"parent cut short", editRequest([](Json& r) {
         r["parentHex"] = r["parentHex"].get<std::string>().substr(0, 40);
       }),
       kMalformedTransaction},
      // A transaction, but not in its own encoding: the re-serialised parent differs.
      {"parent with a byte after its lock time",
       editRequest([](Json& r) { r["parentHex"] = r["parentHex"].get<std::string>() + "00"; }),
       kWithdrawalMismatch},
      {"parent input count in three bytes", editRequest([](Json& r) {
         // Digits 8 and 9 are the fifth byte, the input count that follows the four version bytes.
         // "fd0100" is the three-byte form of the number 1, so the count reads the same but would
         // be written back as the single byte 01.
         r["parentHex"] = r["parentHex"].get<std::string>().replace(8, 2, "fd0100");
       }),
       kWithdrawalMismatch},
      {"parent with 101 inputs", [](auto& f) { f.parentInputs = 101; }, kWithdrawalMismatch},
      {"parent with 101 outputs", [](auto& f) { f.parentOutputs = 101; }, kWithdrawalMismatch},
      {"vout equal to the output count", member("vout", 2), kWithdrawalMismatch},
      {"vout as a string", member("vout", "1"), kWithdrawalMismatch},
      {"vout as a float", member("vout", 1.0), kWithdrawalMismatch},
      {"negative vout", member("vout", -1), kWithdrawalMismatch},
      {"vout of someone else's output", member("vout", 0), kWithdrawalMismatch},
      {"parent id", editRequest([](Json& r) { r["parent"]["txid"] = std::string(64, 'a'); }),
       kWithdrawalMismatch},
      {"parent value", editRequest([](Json& r) { r["parent"]["valueSats"] = "100001"; }),
       kWithdrawalMismatch},
      {"parent script",
       editRequest([](Json& r) { r["parent"]["scriptPubKey"] = test::kKeyHashScript; }),
       kWithdrawalMismatch},
      {"parent pays another script",
       [](auto& f) {
         // Changes the parent transaction itself, unlike the case before it, which changes what
         // the request claims about the parent. Output 1 is the one the request spends.
         f.editParent = [](Transaction& tx) {
           tx.outputs[1].script = *hexDecode(test::kKeyHashScript);
         };
       },
       kWithdrawalMismatch},
      {"negative parent amount",
       [](auto& f) {
         // The transaction and the request agree on the negative amount, so comparing one with the
         // other does not reveal it; the range of the amount has to be checked as well.
         f.editParent = [](Transaction& tx) { tx.outputs[1].amount = -100000; };
         f.editRequest = [](Json& r) { r["parent"]["valueSats"] = "-100000"; };
       },
       kWithdrawalMismatch},
      {"amount above all coins", [](auto& f) { f.valueSats = 2100000000000001ULL; },
       kWithdrawalMismatch},
      {"output amount", member("outputSats", "99501"), kWithdrawalMismatch},
      // The destination.
      {"uppercase destination",
       [](auto& f) { f.destination = upper(std::string(test::kKeyHashAddress)); },
       kWithdrawalMismatch},
      {"bech32m destination",
       [](auto& f) {
         // A version 1 address with a bech32m checksum. It is well formed for its own kind, but
         // withdrawals go to version 0 programs.
         f.destination = "bc1p0xlxvlhemja6c4dqv22uapctqupfhlxm9h8z3k2e72q4k9hcz7vqzk5jj0";
       },
       kWithdrawalMismatch},
      {"destination on another network",
       [](auto& f) { f.destination = "tb1qw508d6qejxtdg4y5r3zarvary0c5xw7kxpjzsx"; },
       kWithdrawalMismatch},
      {"own address",
       [](auto& f) {
         // Address and script are set together so that the destination is consistent. What remains
         // wrong is that the money would return to the script it is spent from.
         f.destination = WithdrawalFixture::ownAddress();
         f.destinationScript = WithdrawalFixture::ownScript();
       },
       kWithdrawalMismatch},
      // The unsigned transaction.
      {"sequence ffffffff",
       [](auto& f) {
         // Byte 42 is the low byte of the sequence, after version 4, input count 1, outpoint 36
         // and script length 1. The field is little-endian, so fe ff ff ff becomes ff ff ff ff.
         Bytes tx = f.unsignedBytes();
         tx[42] = 0xff;
         f.editRequest = [tx](Json& r) { r["unsignedHex"] = hexEncode(tx); };
       },
       kWithdrawalMismatch},
      {"version 1",
       [](auto& f) {
         // The version is stored low byte first, so changing byte 0 is enough to turn it into 1.
         Bytes tx = f.unsignedBytes();
         tx[0] = 0x01;
         f.editRequest = [tx](Json& r) { r["unsignedHex"] = hexEncode(tx); };
       },
       kWithdrawalMismatch},
      {"uppercase unsigned hex",
       editRequest([](Json& r) { r["unsignedHex"] = upper(r["unsignedHex"].get<std::string>()); }),
       kWithdrawalMismatch},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WithdrawalFixture f;
    c.change(f);
    EXPECT_TRUE(refusedWith([&] { reviewOf(f); }, c.failure));
  }
}

// An outpoint names the parent by the hash of its form without witness data; a request naming
// the hash over the witness form would sign a spend of an output that does not exist.
TEST(WithdrawalReview, ParentWithWitnessesKeepsItsRealId) {
  // The first half checks that a parent with witness data is accepted and spent by its proper id.
  // The second half builds a request that is wrong in the id alone.
  WithdrawalFixture f;
  f.witnessParent = true;
  const Transaction parent = f.parent();
  ASSERT_TRUE(parent.hasWitness());
  const Review review = reviewOf(f);
  EXPECT_EQ(review.transaction().inputs.at(0).previousId(), f.parentId());

  // Serialising a parent that has witnesses includes them, so this is the hash the review must not
  // take for the transaction id.
  Hash32 witnessHash = sha256d(parent.serialize());
  Bytes spending = f.unsignedBytes();
  // The outpoint hash starts at byte 5, after the version and the input count, and is stored in
  // internal byte order. The copy has to come before the reversal below, which turns the same hash
  // into the order used for a printed id.
  std::copy(witnessHash.begin(), witnessHash.end(), spending.begin() + 5);
  std::reverse(witnessHash.begin(), witnessHash.end());
  // The claimed id and the spending transaction are changed to agree with each other, so the
  // refusal depends on the id being computed from the parent.
  f.editRequest = [&](Json& r) {
    r["parent"]["txid"] = hexEncode(witnessHash);
    r["unsignedHex"] = hexEncode(spending);
  };
  EXPECT_TRUE(refusedWith([&] { reviewOf(f); }, kWithdrawalMismatch));
}

// Recomputes the digest outside the review, from the unsigned bytes, the spent amount and the
// spent script, and verifies the signature against it. A signature over another amount, script or
// transaction would fail here even if the returned document looked right.
TEST(WithdrawalSign, SignsTheUnifiedDigestWithTheIdentityKey) {
  WithdrawalFixture f;
  f.destination = test::kScriptHashAddress;
  f.destinationScript = test::kScriptHashScript;
  const Review review = reviewOf(f);
  const Json signed1 = review.sign(WithdrawalFixture::identityKey(), true, true);

  std::vector<std::string> names;
  // Comparing the list of names fixes the order of the members as well as the set, so an extra,
  // missing or moved member fails.
  for (const auto& item : signed1.items()) names.push_back(item.key());
  EXPECT_EQ(names, (std::vector<std::string>{"schema", "requestHash", "publicKey", "signature"}));
  EXPECT_EQ(signed1.at("schema"), "zel-production-withdrawal-signed-v1");
  EXPECT_EQ(signed1.at("requestHash"), f.copiedHash());
  EXPECT_EQ(signed1.at("publicKey"), WithdrawalFixture::identityPublicKey());

  const Transaction spend = Transaction::parse(f.unsignedBytes());
  const std::array<std::uint64_t, 1> amounts = {f.valueSats};
  const std::array<Bytes, 1> scripts = {*hexDecode(WithdrawalFixture::ownScript())};
  const Hash32 digest = escrowDigest(spend, 0, WithdrawalFixture::scriptCode(), amounts, scripts);
  const auto der = base64Decode(signed1.at("signature").get<std::string>());
  // Stops the test if the signature is not base64, because the following lines dereference the
  // decoded bytes.
  ASSERT_TRUE(der.has_value());
  EXPECT_TRUE(parseStrictDer(*der).has_value()) << "no hash-type byte may follow the DER";
  EXPECT_TRUE(verifyDigestSignature(WithdrawalFixture::identityKey().publicKey(), digest, *der));

  // A second review of the same request must give the same text, signature included, so signing
  // may not depend on fresh randomness.
  const Json signed2 = reviewOf(f).sign(WithdrawalFixture::identityKey(), true, true);
  EXPECT_EQ(compactText(signed2), compactText(signed1));
}

// Signing takes three conditions: the user's confirmation, a verified recovery and the key named
// in the request. The first three cases withhold one or both flags with the right key, and the
// last gives both flags with the wrong key.
TEST(WithdrawalSign, ProducesNothingWithoutConsentRecoveryAndTheRequestKey) {
  // The fixture is a temporary that is gone before sign is called, so this test relies on the
  // review holding its own data.
  const Review review = reviewOf(WithdrawalFixture{});
  const PrivateKey other = *PrivateKey::fromBytes(sha256(asBytes("other")));
  const struct {
    const char* name;
    const PrivateKey& key;
    bool confirmed, recoveryVerified;
  } cases[] = {
      {"unconfirmed", WithdrawalFixture::identityKey(), false, true},
      {"recovery not verified", WithdrawalFixture::identityKey(), true, false},
      {"neither", WithdrawalFixture::identityKey(), false, false},
      {"another key", other, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(refusedWith([&] { review.sign(c.key, c.confirmed, c.recoveryVerified); },
                            kWithdrawalMismatch));
  }
}

// Puts values of the wrong type, sign, size or shape into the request and expects one of the known
// failures each time. A type error from the JSON library would mean that a member was read before
// its type was checked.
TEST(WithdrawalReview, HostileRequestsFailCleanly) {
  // At 200000 characters the value alone stays below the 220000 allowed for the request text.
  const std::string huge(200000, 'a');
  const std::vector<Json> wrongValues = {nullptr,
                                         true,
                                         0,
                                         -1,
                                         18446744073709551615ULL,
                                         1.5,
                                         "",
                                         "x",
                                         huge,
                                         Json::array(),
                                         Json::array({Json::array()}),
                                         Json::object(),
                                         Json::object({{"a", Json::object()}})};
  const std::vector<std::string> members = {
      "schema", "chainProfile", "origin",      "role",    "publicKey",  "parentHex",
      "vout",   "parent",       "destination", "feeSats", "outputSats", "unsignedHex"};
  for (const std::string& name : members) {
    for (const Json& value : wrongValues) {
      // The trace is cut to 40 characters, since the largest value would otherwise flood the
      // output of a failing test.
      SCOPED_TRACE(name + " = " + compactText(value).substr(0, 40));
      WithdrawalFixture f;
      f.editRequest = [&](Json& r) { r[name] = value; };
      // The typed destination follows the request when the value is text, so the run is not ended
      // merely by the two being different. Values that are not text cannot be typed and leave the
      // fixture's own destination in place.
      if (name == "destination" && value.is_string())
        f.typed.destination = value.get<std::string>();
      EXPECT_TRUE(failsCleanly([&] { reviewOf(f); }));
    }
  }
  for (const char* name : {"txid", "valueSats", "scriptPubKey"}) {
    for (const Json& value : wrongValues) {
      SCOPED_TRACE(std::string("parent.") + name + " = " + compactText(value).substr(0, 40));
      WithdrawalFixture f;
      f.editRequest = [&](Json& r) { r["parent"][name] = value; };
      EXPECT_TRUE(failsCleanly([&] { reviewOf(f); }));
    }
  }
  // The request hash is replaced through editHashed, the same hook the wrong digest case uses,
  // instead of editRequest.
  for (const Json& value : wrongValues) {
    SCOPED_TRACE("request hash = " + compactText(value).substr(0, 40));
    WithdrawalFixture f;
    f.editHashed = [&](Json& r) { r["requestHash"] = value; };
    EXPECT_TRUE(failsCleanly([&] { reviewOf(f); }));
  }

  const WithdrawalFixture f;
  const std::string valid = f.requestText();
  // The two halves add up to 200000 characters, which is within the 220000 limit, so the size rule
  // does not stop this text and the nesting itself has to be handled without exhausting the stack.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  const std::string deepMember = valid.substr(0, valid.size() - 1) +
                                 ",\"x\":" + std::string(600, '{') + std::string(600, '}') + "}";
  // Leading spaces are legal JSON, so the text with a million of them tests the size limit and not
  // the syntax. The text with a zero byte is a complete request up to that byte; treating it as a
  // C string would hide the rest and accept it.
  const std::string texts[] = {"",
                               deep,
                               deepMember,
                               valid.substr(0, valid.size() / 2),
                               std::string(1000000, ' ') + valid,
                               valid + std::string(1, '\0') + "{}",
                               "{\"schema\":\"\xff\xfe\"}"};
  // These are well-formed JSON but not objects, so the expected failure is narrower than in the
  // next loop: TypeFailure, not a parse error.
  for (const char* text : {"[]", "\"request\"", "42", "null"}) {
    SCOPED_TRACE(text);
    EXPECT_THROW(Review::parse(f.settings, text, f.destination, f.copiedHash(), f.maximumFee,
                               f.givenPublicKey()),
                 TypeFailure);
  }
  // Review::parse is called directly because the raw text replaces the one the fixture would
  // build, while the other arguments stay valid.
  for (const std::string& text : texts) {
    SCOPED_TRACE(text.substr(0, 40));
    EXPECT_TRUE(failsCleanly([&] {
      Review::parse(f.settings, text, f.destination, f.copiedHash(), f.maximumFee,
                    f.givenPublicKey());
    }));
  }

  // Hostile typed values beside a valid request.
  const std::string typedValues[] = {huge, "", std::string(1, '\0'), "\xff\xfe\xfd"};
  // The value takes the place of the destination, the copied hash, the maximum fee and the public
  // key in turn, with the other three left valid. The one-character string holding a zero byte is
  // built by length, since a literal would end at that byte and be empty.
  for (const std::string& typed : typedValues) {
    SCOPED_TRACE("typed " + typed.substr(0, 20));
    EXPECT_TRUE(failsCleanly([&] {
      Review::parse(f.settings, valid, typed, f.copiedHash(), f.maximumFee, f.givenPublicKey());
    }));
    EXPECT_TRUE(failsCleanly([&] {
      Review::parse(f.settings, valid, f.destination, typed, f.maximumFee, f.givenPublicKey());
    }));
    EXPECT_TRUE(failsCleanly([&] {
      Review::parse(f.settings, valid, f.destination, f.copiedHash(), typed, f.givenPublicKey());
    }));
    EXPECT_TRUE(failsCleanly([&] {
      Review::parse(f.settings, valid, f.destination, f.copiedHash(), f.maximumFee, typed);
    }));
  }
}

}  // namespace
}  // namespace zel
