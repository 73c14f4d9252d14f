/*
 * Pins down the JSON writers and the field checks that the document types share. The first part
 * covers reading, canonical and display text, and the digest taken over the canonical text, where
 * a changed byte would change each hash built on it. The second part feeds the checks values at
 * and just beyond their limits. A refusal has to surface as FormatFailure with the message the
 * caller passed in, which expectFailure verifies; MemberReader adds a separate TypeFailure for
 * some members of the wrong type.
 */
#include "support/vector_files.h"
#include "zel_escrow_rehearsal/documents/shared_order.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "zel_escrow_rehearsal/documents/production_contract.h"
#include "zel_market_escrow_lab/failures.h"

namespace zel {
namespace {

namespace fs = std::filesystem;

using test::readFile;
using test::vectors;

// The failure must be the caller's FormatFailure with exactly its message, never a
// nlohmann exception.
void expectFailure(const std::function<void()>& action,
                   std::string_view message = kContractMismatch) {
  try {
    action();
    // ADD_FAILURE records the failure without leaving the function, so a table goes on to its next
    // row.
    ADD_FAILURE() << "accepted";
  } catch (const FormatFailure& failure) {
    EXPECT_EQ(failure.what(), message);
  } catch (const std::exception& other) {
    ADD_FAILURE() << "wrong failure: " << other.what();
  }
}

TEST(CanonicalJson, MatchesRfc8785Vectors) {
  // Without the vectors the test is skipped. A directory that exists but holds no files is caught
  // by the count at the end, since the loop would then have checked nothing.
  if (!fs::exists(vectors("jcs"))) GTEST_SKIP() << "standard vectors absent";
  int files = 0;
  for (const auto& entry : fs::directory_iterator(vectors("jcs") / "input")) {
    const std::string name = entry.path().filename().string();
    SCOPED_TRACE(name);
    std::string input = readFile(entry.path());
    std::string expected = readFile(vectors("jcs") / "output" / name);
    if (name == "structures.json") {
      // Its one whole float keeps ".0" here; written as an integer it gives the vector's text.
      std::string withPoint = expected;
      // If the text is not found, find returns npos and replace throws std::out_of_range, so a
      // changed vector fails the test instead of slipping through.
      withPoint.replace(withPoint.find(":56,"), 4, ":56.0,");
      EXPECT_EQ(canonicalText(parseJson(input)), withPoint);
      input.replace(input.find("56.0"), 4, "56");
    }
    const Json value = parseJson(input);
    EXPECT_EQ(canonicalText(value), expected);
    EXPECT_EQ(compactText(sortedJson(value)), expected);
    ++files;
  }
  EXPECT_GT(files, 0);
}

TEST(CanonicalJson, SortsByUtf16CodeUnits) {
  // Sorting has to reach objects nested inside arrays, while the array elements themselves keep
  // their order. compactText leaves the members as they were read.
  const Json value = parseJson(R"({"b":1,"a":{"d":[{"z":0,"y":1}],"c":null}})");
  EXPECT_EQ(canonicalText(value), R"({"a":{"c":null,"d":[{"y":1,"z":0}]},"b":1})");
  EXPECT_EQ(compactText(value), R"({"b":1,"a":{"d":[{"z":0,"y":1}],"c":null}})");
  EXPECT_EQ(compactText(sortedJson(value)), canonicalText(value));
  EXPECT_EQ(canonicalText(parseJson(R"({"a":1,"_":2,"B":3})")), R"({"B":3,"_":2,"a":1})");
  // U+1F600 is D83D DE00 in UTF-16 and sorts before U+E000 and U+FFFD, unlike its UTF-8 bytes.
  const std::string emoji = "\xF0\x9F\x98\x80", privateUse = "\xEE\x80\x80", last = "\xEF\xBF\xBD";
  EXPECT_TRUE(utf16Less(emoji, privateUse));
  EXPECT_TRUE(utf16Less(emoji, last));
  EXPECT_FALSE(utf16Less(privateUse, emoji));
  EXPECT_TRUE(utf16Less("\xED\x9F\xBF", emoji));  // U+D7FF stays below the surrogates
  EXPECT_TRUE(utf16Less("a", "ab"));
  // Equal strings must not compare as less in either direction; a sort needs a strict order.
  EXPECT_FALSE(utf16Less("ab", "ab"));
  EXPECT_TRUE(utf16Less("Z", "a"));
  Json names = Json::object();
  names[privateUse] = 1;
  names[emoji] = 2;
  names["z"] = 3;
  // By UTF-8 bytes the private-use name, starting with EE, would come before the emoji, starting
  // with F0. By UTF-16 units D83D is below E000, so the emoji goes first.
  EXPECT_EQ(canonicalText(names), "{\"z\":3,\"" + emoji + "\":2,\"" + privateUse + "\":1}");
}

TEST(CanonicalJson, LaterDuplicateWinsAtTheFirstPosition) {
  const Json value = parseJson(R"({"b":1,"a":2,"b":3})");
  // The later value 3 replaces 1, but b stays in front of a, where it was first read.
  EXPECT_EQ(compactText(value), R"({"b":3,"a":2})");
  EXPECT_EQ(canonicalText(value), R"({"a":2,"b":3})");
}

TEST(CanonicalJson, Utf16Length) {
  EXPECT_EQ(utf16Length(""), 0u);
  EXPECT_EQ(utf16Length("abc"), 3u);
  EXPECT_EQ(utf16Length("\xC3\xA9\xE2\x82\xAC"), 2u);  // e-acute, euro
  // The literal is split because a hex escape takes in every hex digit that follows: written
  // together, \x80a would be read as one escape.
  EXPECT_EQ(utf16Length("\xF0\x9F\x98\x80"
                        "a"),
            3u);                           // a pair and one unit
  EXPECT_EQ(utf16Length("\xFF\xC3"), 2u);  // broken bytes count one unit each
}

TEST(CanonicalJson, StringEscapes) {
  const struct {
    std::string text, written;
  } cases[] = {
      {"\n\t\x01\xC3\xA9", "\"\\n\\t\\u0001\xC3\xA9\""},
      {"\"\\", "\"\\\"\\\\\""},
      {"\b\f\r", "\"\\b\\f\\r\""},
      {std::string("\0\x1f", 2), "\"\\u0000\\u001f\""},
      {"/\x7f<>&'", "\"/\x7f<>&'\""},
      {"\xE2\x80\xA8\xF0\x9F\x98\x80", "\"\xE2\x80\xA8\xF0\x9F\x98\x80\""},
      {"\xEF\xBF\xBD", "\"\xEF\xBF\xBD\""},
      // Strings built by the program from unpaired UTF-16 halves.
      {"a\xED\xA0\x80z\xED\xBF\xBF", "\"a\\ud800z\\udfff\""},
      {"\xED\xA0\xBD\xED\xB8\x80", "\"\xF0\x9F\x98\x80\""},
      // Bytes that are not UTF-8 at all are repaired, never copied.
      {"a\xFF"
       "b\xC3",
       "\"a\xEF\xBF\xBD"
       "b\xEF\xBF\xBD\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.written);
    EXPECT_EQ(canonicalText(Json(c.text)), c.written);
    EXPECT_EQ(displayText(Json(c.text)), c.written);
  }
  EXPECT_EQ(canonicalText(parseJson(R"(["\u00e9\u0001\/"])")), "[\"\xC3\xA9\\u0001/\"]");
}

TEST(CanonicalJson, Numbers) {
  // A float with a whole value keeps ".0", so 1 and 1.0 have different texts and therefore
  // different digests. Plain notation runs from 0.000001 up to below 1e21, and outside that range
  // an exponent is written. 18446744073709551615 is the largest unsigned 64-bit value and stays
  // exact; a longer integer is read as a float and rounded.
  const struct {
    const char* read;
    const char* written;
  } cases[] = {
      {"1", "1"},
      {"100", "100"},
      {"-0", "0"},
      {"1.0", "1.0"},
      {"100.0", "100.0"},
      {"1e2", "100.0"},
      {"-1.5", "-1.5"},
      {"0.1", "0.1"},
      {"123.456", "123.456"},
      {"0.000001", "0.000001"},
      {"1.5e-7", "1.5e-7"},
      {"1e-7", "1e-7"},
      {"1e20", "100000000000000000000.0"},
      {"123456789012345678901", "123456789012345680000.0"},  // beyond 64 bits: a float
      {"1e21", "1e+21"},
      {"-1.25e30", "-1.25e+30"},
      {"-0.0", "0.0"},  // ECMAScript writes negative zero as 0
      {"1e-400", "0.0"},
      {"5e-324", "5e-324"},
      {"1.7976931348623157e308", "1.7976931348623157e+308"},
      {"333333333.33333329", "333333333.3333333"},
      {"9007199254740993", "9007199254740993"},  // integers are exact, never rounded
      {"18446744073709551615", "18446744073709551615"},
      {"-9223372036854775808", "-9223372036854775808"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.read);
    EXPECT_EQ(canonicalText(parseJson(c.read)), c.written);
    EXPECT_EQ(displayText(parseJson(c.read)), c.written);
  }
  // A number too large for a double is refused on reading, while one too small becomes 0.0 in the
  // table above. NaN has no JSON form, so it can only come from program code, and it is written as
  // null.
  EXPECT_THROW(parseJson("1e400"), Json::parse_error);
  EXPECT_EQ(canonicalText(Json(std::nan(""))), "null");
}

TEST(CanonicalJson, DigestHashesTheCanonicalUtf8) {
  EXPECT_EQ(digest(Json::object()),
            "44136fa355b3678a1146ad16f7e8649e94fb4fc21fe77e8310c060f61caaff8a");
  EXPECT_EQ(ProductionContractReview::digest(parseJson(R"({"b":[1.0],"a":"\u00e9"})")),
            hexEncode(sha256(asBytes("{\"a\":\"\xC3\xA9\",\"b\":[1.0]}"))));
}

TEST(CanonicalJson, ChainProfileKeepsItsMemberOrder) {
  EXPECT_EQ(
      compactText(chainProfile()),
      R"({"network":"main","genesis":"000000000019d6689c085ae165831e934ff763ae46a2a6c172b3f1b60a8ce26f",)"
      R"("checkpointHeight":961640,"checkpointHash":"0000000000000050c1e5f69672f459293be14f46e5a494e7a8c8541396f18eeb"})");
  checks::chainProfileMatches(sortedJson(chainProfile()), kContractMismatch);
  Json other = chainProfile();
  // nlohmann compares 961640 and 961640.0 as equal, so a plain == on the values would accept this
  // profile. The check has to tell the number types apart.
  other["checkpointHeight"] = 961640.0;
  expectFailure([&] { checks::chainProfileMatches(other, kContractMismatch); });
}

TEST(DisplayJson, IndentsTwoSpacesInMemberOrder) {
  const Json value = parseJson(R"({"z":1,"a":[true,{"c":"x\n"}],"d":{},"e":[],"f":2.0})");
  EXPECT_EQ(displayText(value), R"({
  "z": 1,
  "a": [
    true,
    {
      "c": "x\n"
    }
  ],
  "d": {},
  "e": [],
  "f": 2.0
})");
}

TEST(SharedChecks, Sats) {
  EXPECT_EQ(ProductionContractReview::sats(Json("0")), 0u);
  EXPECT_EQ(ProductionContractReview::sats(Json("2100000000000000")), 2100000000000000u);
  EXPECT_EQ(ProductionContractReview::sats(Json("546")), 546u);
  // The upper limit is 21 million coins of 100,000,000 sats each. 9999999999999999 has 16 digits,
  // just like the limit, so a rule on length alone would let it pass. Leading zeros, signs and
  // spaces are refused, which leaves one spelling per amount, and a JSON number is refused even
  // when its value is in range.
  for (const Json& bad :
       {Json("2100000000000001"), Json("9999999999999999"), Json("00"), Json("01"), Json("-1"),
        Json("+1"), Json("1.0"), Json(" 1"), Json("1 "), Json("1\n"), Json("10000000000000000"),
        Json(""), Json("1e3"), Json(1), Json(nullptr), Json::array({"1"})}) {
    SCOPED_TRACE(bad.dump());
    expectFailure([&] { ProductionContractReview::sats(bad); });
  }
}

TEST(SharedChecks, Hex) {
  const std::string hash(64, 'a');
  EXPECT_TRUE(ProductionContractReview::hex(Json("0123456789abcdef" + std::string(48, 'f'))));
  // Apart from the first two, the strings here are exactly 64 characters long, so it is the rule
  // on lower-case hex digits that must refuse them.
  for (const Json& bad : {Json(hash.substr(1)), Json(hash + "a"), Json("A" + hash.substr(1)),
                          Json("0x" + hash.substr(2)), Json(hash.substr(1) + "\n"),
                          Json("g" + hash.substr(1)), Json(1), Json::object()}) {
    SCOPED_TRACE(bad.dump());
    EXPECT_FALSE(ProductionContractReview::hex(bad));
  }
  EXPECT_EQ(checks::hash(Json(hash), kContractMismatch), hash);
  expectFailure([] { checks::hash(Json("A"), kContractMismatch); });
}

TEST(SharedChecks, Exact) {
  const Json object = parseJson(R"({"b":1,"a":2})");
  // The names are given in another order than the members, because only the set counts.
  ProductionContractReview::exact(object, {"a", "b"});
  ProductionContractReview::exact(Json::object(), {});
  expectFailure([&] { ProductionContractReview::exact(object, {"a"}); });            // extra
  expectFailure([&] { ProductionContractReview::exact(object, {"a", "b", "c"}); });  // missing
  expectFailure([&] { ProductionContractReview::exact(object, {"a", "B"}); });       // misspelt
  expectFailure([&] { ProductionContractReview::exact(Json::array({"a", "b"}), {"a", "b"}); });
}

TEST(SharedChecks, SafeInteger) {
  EXPECT_EQ(checks::safeInteger(parseJson("1"), kContractMismatch), 1);
  EXPECT_EQ(checks::safeInteger(parseJson("-5"), kContractMismatch), -5);
  EXPECT_EQ(checks::safeInteger(parseJson("9007199254740991"), kContractMismatch),
            9007199254740991);
  // 9007199254740991 is 2^53 - 1, and one more is already refused. 18446744073709551615 would turn
  // into -1 if it were converted to a signed 64-bit value before the range check, and -1 is
  // acceptable. 1.0 and 1e0 are floats, whatever their value.
  for (const char* bad :
       {"1.0", "1e0", "9007199254740992", "18446744073709551615", "\"1\"", "true", "null"}) {
    SCOPED_TRACE(bad);
    expectFailure([&] { checks::safeInteger(parseJson(bad), kContractMismatch); });
  }
}

TEST(SharedChecks, ChallengeWindow) {
  const auto window = [](const std::string& issued, const std::string& expires) {
    // The bounds come in as JSON text, so a row can choose between 1000, 1000.0 and a quoted
    // "1000".
    return parseJson(R"({"issuedAt":)" + issued + R"(,"expiresAt":)" + expires + "}");
  };
  const Json challenge = window("1000", "901000");
  // The start belongs to the window and the end does not: 1000 passes, 900999 is the last accepted
  // time, and 901000 is refused below.
  for (const std::int64_t now : {1000, 500000, 900999}) {
    checks::challengeWindow(challenge, now, kContractMismatch);
  }
  checks::challengeWindow(window("9007199253840991", "9007199254740991"), 9007199253840991,
                          kContractMismatch);
  // The length must be exactly 900000, so an end of 900999 or 901001 fails for a start of 1000.
  // The rows from -1 and from 9007199253840992 have the right length but leave the range of safe
  // integers. With an end of -9223372036854775808 the subtraction itself would overflow, so both
  // bounds have to be checked before it is done.
  const struct {
    Json challenge;
    std::int64_t now;
  } bad[] = {
      {challenge, 999},
      {challenge, 901000},
      {window("1000", "900999"), 1000},
      {window("1000", "901001"), 1000},
      {window("1000.0", "901000"), 1000},
      {window("1000", "901000.0"), 1000},
      {window("-1", "899999"), 0},
      {window("9007199253840992", "9007199254740992"), 9007199253840992},
      {window("1000", "-9223372036854775808"), 1000},
      {window("18446744073709551615", "1"), 1000},
      {window("\"1000\"", "901000"), 1000},
      {parseJson(R"({"issuedAt":1000})"), 1000},
      {Json::array({1000, 901000}), 1000},
  };
  for (const auto& c : bad) {
    SCOPED_TRACE(c.challenge.dump() + " at " + std::to_string(c.now));
    expectFailure([&] { checks::challengeWindow(c.challenge, c.now, kContractMismatch); });
  }
}

TEST(SharedChecks, BareOrigin) {
  for (const char* good : {"https://market.zel.example", "https://market.example:8443",
                           "https://127.0.0.1:1", "https://a-b.example"}) {
    SCOPED_TRACE(good);
    ProductionContractReview::origin(BuildSettings{"buyer", good, "", ""});
  }
  // Origins are compared as text, so one server must have only one accepted spelling. That rules
  // out capitals, percent escapes, a port with a leading zero, and :443, which https implies
  // anyway. An empty query, fragment or user part is refused as well, although it would hold
  // nothing.
  for (const char* bad : {"https://market.example/",
                          "http://market.example",
                          "https://user@market.example",
                          "https://user:pw@market.example",
                          "https://@market.example",
                          "https://market.example?",
                          "https://market.example?a=1",
                          "https://market.example#",
                          "https://market.example#a",
                          "https://market.example/path",
                          "https://Market.example",
                          "HTTPS://market.example",
                          "https://market.example:443",
                          "https://market.example:",
                          "https://market.example:08443",
                          "https://market.example:65536",
                          "https://market.example:84a3",
                          "https://",
                          "https://:8443",
                          "https://m%61rket.example",
                          "https://mar ket.example",
                          "https://market.example ",
                          " https://market.example",
                          "https://[::1]",
                          "https:market.example",
                          "https:/market.example",
                          "https://market.example\\x",
                          "https://m\xC3\xA4rket.example",
                          ""}) {
    SCOPED_TRACE(bad);
    expectFailure([&] { ProductionContractReview::origin(BuildSettings{"buyer", bad, "", ""}); });
  }
  const BuildSettings settings{"buyer", "https://market.zel.example", "", ""};
  checks::fixedOrigin(Json("https://market.zel.example"), settings, kContractMismatch);
  expectFailure([&] {
    checks::fixedOrigin(Json("https://market.zel.example/"), settings, kContractMismatch);
  });
}

TEST(SharedChecks, KeysAndOrderIds) {
  const std::string generator =
      "0279be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798";
  EXPECT_EQ(checks::compressedKey(Json(generator), kContractMismatch).hex(), generator);
  // Several rows keep the right length of 66 characters, so the curve equation, the prefix or the
  // case of the digits has to decide.
  for (const std::string& bad :
       std::vector<std::string>{"02" + std::string(62, '0') + "05",  // x = 5 is not on the curve
                                "04" + generator.substr(2), "0279BE" + generator.substr(6),
                                generator.substr(0, 64), generator + "\n"}) {
    SCOPED_TRACE(bad);
    expectFailure([&] { checks::compressedKey(Json(bad), kContractMismatch); });
  }
  const std::string id = "0f8fad5b-d9cb-469f-a165-70867728950e";
  EXPECT_EQ(checks::orderId(Json(id), kContractMismatch), id);
  for (const std::string& bad : std::vector<std::string>{
           "0F8FAD5B-D9CB-469F-A165-70867728950E", "0f8fad5bd9cb469fa16570867728950e", id + "\n",
           id.substr(1), "{" + id + "}", "0f8fad5b-d9cb-469f-a165-70867728950g"}) {
    SCOPED_TRACE(bad);
    expectFailure([&] { checks::orderId(Json(bad), kContractMismatch); });
  }
}

TEST(SharedChecks, SelfHashSkipsOnlyTheTopLevelMember) {
  Json document = parseJson(R"({"b":{"contractHash":"x"},"a":1})");
  // The hash is taken before the member is added, and it still fits afterwards because selfHash
  // leaves that one member out. The nested contractHash remains part of the hashed text, so
  // changing it must fail.
  const std::string expected = digest(document);
  document["contractHash"] = expected;
  checks::selfHash(document, "contractHash", kContractMismatch);
  Json changed = document;
  changed["b"]["contractHash"] = "y";
  expectFailure([&] { checks::selfHash(changed, "contractHash", kContractMismatch); });
  Json upper = document;
  upper["contractHash"] = Json(std::string(expected.size(), 'A'));
  expectFailure([&] { checks::selfHash(upper, "contractHash", kContractMismatch); });
  // A document without the named member is refused with the caller's message too.
  expectFailure([&] { checks::selfHash(document, "receiptHash", kContractMismatch); });
}

// Checks given values of the wrong JSON type raise the caller's own failure.
TEST(SharedChecks, WrongTypesRaiseTheCallersFailure) {
  const std::string_view message = "Production funding consent mismatch.";
  const BuildSettings settings{"buyer", "https://market.zel.example", "", ""};
  const std::vector<std::function<void(const Json&)>> checksOf = {
      [&](const Json& v) { checks::sats(v, message); },
      [&](const Json& v) { checks::hash(v, message); },
      [&](const Json& v) { checks::equals(v, "x", message); },
      [&](const Json& v) { checks::text(v, message); },
      [&](const Json& v) { checks::exact(v, {"a"}, message); },
      [&](const Json& v) { checks::fixedOrigin(v, settings, message); },
      [&](const Json& v) { checks::chainProfileMatches(v, message); },
      [&](const Json& v) { checks::compressedKey(v, message); },
      [&](const Json& v) { checks::orderId(v, message); },
      [&](const Json& v) { checks::safeInteger(v, message); },
      [&](const Json& v) { checks::challengeWindow(v, 0, message); },
      [&](const Json& v) { checks::selfHash(v, "a", message); },
  };
  // The object carries the member names that challengeWindow and selfHash look up, so those two
  // get past the missing-member case and meet a string, an array or an object where they need
  // something else.
  const Json values[] = {Json(nullptr), Json(true), Json(1.5), Json::array({1}),
                         parseJson(R"({"issuedAt":"a","expiresAt":[],"a":{}})")};
  for (std::size_t i = 0; i < checksOf.size(); ++i) {
    for (const Json& value : values) {
      SCOPED_TRACE(std::to_string(i) + ": " + value.dump());
      expectFailure([&] { checksOf[i](value); }, message);
    }
  }
}

// One reader for every document: its refusals carry the document's own failure, and only a
// member that must hold an object or a string but holds another type is a type failure.
TEST(SharedChecks, MemberReaderRaisesTheDocumentsFailure) {
  const std::string_view message = "Withdrawal review mismatch.";
  const checks::MemberReader member(message);
  const Json doc = parseJson(R"({"o":{"k":1},"s":"x","f":false,"t":true,"n":0,"z":null})");
  enum class Expect { pass, failure, typeFailure };
  // Presence is judged apart from the value, so a null member counts as present. object and typed
  // raise TypeFailure for a member of another type, but text and equals answer the same fault with
  // the document's failure. isFalse takes the literal false alone, not 0 or null.
  const struct {
    const char* name;
    std::function<void()> read;
    Expect expect;
  } cases[] = {
      {"present member", [&] { member(doc, "z"); }, Expect::pass},
      {"missing member", [&] { member(doc, "absent"); }, Expect::failure},
      {"parent not an object", [&] { member(doc["s"], "o"); }, Expect::failure},
      {"parent an array", [&] { member(Json::array({doc}), "o"); }, Expect::failure},
      {"object", [&] { member.object(doc, "o"); }, Expect::pass},
      {"object that is a string", [&] { member.object(doc, "s"); }, Expect::typeFailure},
      {"missing object", [&] { member.object(doc, "absent"); }, Expect::failure},
      {"string", [&] { member.typed(doc, "s", Json::value_t::string); }, Expect::pass},
      {"string that is a number", [&] { member.typed(doc, "n", Json::value_t::string); },
       Expect::typeFailure},
      {"text", [&] { member.text(doc, "s"); }, Expect::pass},
      {"text that is null", [&] { member.text(doc, "z"); }, Expect::failure},
      {"equal text", [&] { member.equals(doc, "s", "x"); }, Expect::pass},
      {"other text", [&] { member.equals(doc, "s", "X"); }, Expect::failure},
      {"equals on an object", [&] { member.equals(doc, "o", "x"); }, Expect::failure},
      {"false", [&] { member.isFalse(doc, "f"); }, Expect::pass},
      {"true", [&] { member.isFalse(doc, "t"); }, Expect::failure},
      {"zero", [&] { member.isFalse(doc, "n"); }, Expect::failure},
      {"null", [&] { member.isFalse(doc, "z"); }, Expect::failure},
      {"role", [&] { member.role("market"); }, Expect::pass},
      {"role in capitals", [&] { member.role("Buyer"); }, Expect::failure},
      {"no role", [&] { member.role(""); }, Expect::failure},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    switch (c.expect) {
      case Expect::pass:
        EXPECT_NO_THROW(c.read());
        break;
      case Expect::failure:
        expectFailure(c.read, message);
        break;
      case Expect::typeFailure:
        EXPECT_THROW(c.read(), TypeFailure);
        break;
    }
  }

  const Json contract = parseJson(R"({"keys":{"buyer":"02ab","seller":7}})");
  // contractKey returns the member as it stands, without checking that it is a key. A missing or
  // non-string member, or a parent of the wrong type, gives an empty string and no exception, so
  // callers must treat empty as no key.
  EXPECT_EQ(checks::contractKey(contract, "buyer"), "02ab");
  EXPECT_EQ(checks::contractKey(contract, "seller"), "");
  EXPECT_EQ(checks::contractKey(contract, "market"), "");
  EXPECT_EQ(checks::contractKey(parseJson(R"({"keys":"02ab"})"), "buyer"), "");
  EXPECT_EQ(checks::contractKey(Json::array(), "buyer"), "");
}

}  // namespace
}  // namespace zel
