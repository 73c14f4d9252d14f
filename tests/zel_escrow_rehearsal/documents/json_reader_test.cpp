// The JSON reader: what it keeps, what it refuses and how, and that it reads everything else
// exactly as nlohmann's reader does.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>

#include "support/vector_files.h"
#include "support/market_fixture.h"
#include "support/spend_fixture.h"
#include "zel_escrow_rehearsal/documents/shared_order.h"

namespace zel {
namespace {

namespace fs = std::filesystem;

using test::readFile;
using test::vectors;

// What the reader made of the text, or why it refused: a refusal of any type but parse_error
// is a fault of its own.
struct Outcome {
  std::optional<Json> value;
  std::string foreign;
};

// Three ends are told apart: a value, a foreign message, or both members empty, which means
// parse_error was thrown. That type derives from std::exception, so its handler has to come first;
// behind the general one it would never be reached and every plain refusal would be recorded as
// foreign.
Outcome read(std::string_view text) {
  Outcome outcome;
  try {
    outcome.value = parseJson(text);
  } catch (const Json::parse_error&) {
  } catch (const std::exception& other) {
    outcome.foreign = other.what();
  }
  return outcome;
}

// The same kinds (unsigned, signed, float...), values and member order all the way down.
::testing::AssertionResult identical(const Json& a, const Json& b, const std::string& at = "") {
  // The type is compared first because nlohmann's == converts between number kinds, so 1 and 1.0
  // would pass as equal. Equal sizes also keep the second iterator and the index below within b.
  if (a.type() != b.type() || a.size() != b.size()) {
    return ::testing::AssertionFailure() << "kind or size differs at '" << at << "'";
  }
  if (a.is_object()) {
    // Members are paired by position, not looked up by name, so {"a":1,"b":2} against
    // {"b":2,"a":1} fails at the first member although each name has its value.
    auto other = b.items().begin();
    for (const auto& [name, item] : a.items()) {
      if (other.key() != name) return ::testing::AssertionFailure() << "order differs at " << at;
      auto inner = identical(item, other.value(), at + "/" + name);
      if (!inner) return inner;
      ++other;
    }
  } else if (a.is_array()) {
    for (std::size_t i = 0; i < a.size(); ++i) {
      auto inner = identical(a[i], b[i], at + "/" + std::to_string(i));
      if (!inner) return inner;
    }
  } else if (a != b) {
    return ::testing::AssertionFailure() << "value differs at '" << at << "'";
  }
  return ::testing::AssertionSuccess();
}

TEST(JsonReader, KeepsEscapedUnpairedSurrogates) {
  const std::string emoji = "\xF0\x9F\x98\x80";
  const struct {
    const char* name;
    std::string read, canonical;
    std::size_t units;  // of the first string, or of the name when its value is not one
  } cases[] = {
      {"low half after a letter", R"({"t":"a\udc00"})", R"({"t":"a\udc00"})", 2},
      {"high half at the end, upper case", R"(["\uD800"])", R"(["\ud800"])", 1},
      {"high half before a letter", R"(["\ud800x"])", R"(["\ud800x"])", 2},
      {"two high halves", R"(["\ud800\ud800"])", R"(["\ud800\ud800"])", 2},
      {"inverted pair", R"(["\udc00\ud800"])", R"(["\udc00\ud800"])", 2},
      {"high half before another escape", R"(["\ud800\u0041\n"])", "[\"\\ud800A\\n\"]", 3},
      {"high half before a pair", R"(["\ud800\ud83d\ude00"])", "[\"\\ud800" + emoji + "\"]", 3},
      {"a pair is still one character", R"(["\ud83d\ude00"])", "[\"" + emoji + "\"]", 2},
      {"a pair in upper case", R"(["\uD83D\uDE00"])", "[\"" + emoji + "\"]", 2},
      {"a pair then a lone low half", R"(["\ud83d\ude00\ude00"])", "[\"" + emoji + "\\ude00\"]", 3},
      {"unpaired half as a member name", R"({"\udfaa":0})", R"({"\udfaa":0})", 1},
      {"unpaired half in a value a repeated name replaces", R"({"t":"\udc00","t":"ab"})",
       R"({"t":"ab"})", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome outcome = read(c.read);
    // Ends the whole test at the first refused row, since the next line dereferences the value.
    ASSERT_TRUE(outcome.value.has_value()) << outcome.foreign;
    const Json& value = *outcome.value;
    EXPECT_EQ(canonicalText(value), c.canonical);
    EXPECT_EQ(compactText(sortedJson(value)), c.canonical);
    EXPECT_EQ(digest(value), hexEncode(sha256(asBytes(c.canonical))));
    EXPECT_EQ(canonicalText(parseJson(c.canonical)), c.canonical);  // a fixed point
    const Json& first = value.is_object() ? value.items().begin().value() : value[0];
    const std::string& text =
        first.is_string() ? first.get_ref<const std::string&>() : value.items().begin().key();
    // Units are not bytes: the pair followed by a lone low half takes 4 + 3 bytes but counts 2 + 1
    // = 3 units.
    EXPECT_EQ(utf16Length(text), c.units);
  }
  // Stored as the code point's three bytes, which is what a length limit and the order count.
  // A lone high half sorts by its unit: after a pair that starts lower, before U+E000.
  EXPECT_EQ(parseJson(R"("a\udc00")").get<std::string>(), "a\xED\xB0\x80");
  EXPECT_EQ(parseJson(R"("\ud83d\ude00")").get<std::string>(), emoji);  // never the two halves
  // The first units are d7ff, d83d, dbff and e000, which gives the values 3, 4, 2, 1. Sorting by
  // UTF-8 bytes would put the emoji last, as its first byte is f0, and give 3, 2, 1, 4.
  EXPECT_EQ(canonicalText(parseJson(R"({"\ue000":1,"\udbff":2,"\ud7ff":3,"\ud83d\ude00":4})")),
            "{\"\xED\x9F\xBF\":3,\"" + emoji + "\":4,\"\\udbff\":2,\"\xEE\x80\x80\":1}");
}

TEST(JsonReader, EveryRefusalIsAParseError) {
  const struct {
    const char* name;
    // Holds its own length, so a NUL counts as part of the text. The rows with a NUL pass the
    // length explicitly, because building from the bare literal would stop at that byte and test a
    // shorter text.
    std::string text;
  } cases[] = {
      {"raw high surrogate bytes", "[\"\xED\xA0\x80\"]"},
      {"raw low surrogate bytes", "[\"\xED\xBF\xBF\"]"},
      {"a raw pair of halves", "[\"\xED\xA0\xBD\xED\xB8\x80\"]"},
      {"lone continuation byte", "[\"\x81\"]"},
      {"overlong slash", "[\"\xC0\xAF\"]"},
      {"above U+10FFFF", "[\"\xF4\x90\x80\x80\"]"},
      {"truncated sequence", "[\"\xE2\x82\"]"},
      {"Latin-1 byte", "[\"\xE9\"]"},
      {"three hex digits", R"(["\ud80"])"},
      {"a high half and a cut escape", R"(["\ud800\u"])"},
      {"a high half and a cut low half", R"(["\ud800\udc0"])"},
      {"a high half and an invalid escape", R"(["\ud800\x"])"},
      {"unknown escape", R"(["\a"])"},
      {"raw control character", "[\"a\tb\"]"},
      {"NUL inside a string", std::string("[\"a\0\"]", 6)},
      {"NUL after the value", std::string("{\"a\":1}\0{\"b\":2}", 15)},
      {"NUL after a backslash", std::string("[\"\\\0\"]", 6)},
      {"number beyond a double", "1e400"},
      {"negative number beyond a double", "[-1.5e+9999]"},
      {"number with a huge exponent", "[0.4e006699999999999999999999999999999999999999999999]"},
      {"nesting of 513 levels", std::string(513, '[') + std::string(513, ']')},
      {"unclosed nesting past the limit", "{\"a\":" + std::string(600, '[')},
      {"a broken byte order mark", "\xEF\xBB{}"},
      {"two byte order marks", "\xEF\xBB\xBF\xEF\xBB\xBF{}"},
      {"leading zero", "[01]"},
      {"bare minus", "[-]"},
      {"fraction without digits", "[1.]"},
      {"exponent without digits", "[1e+]"},
      {"trailing comma", "[1,]"},
      {"member without a value", R"({"a":})"},
      {"single quotes", "['a']"},
      {"second value", "[] []"},
      {"unterminated string", "[\"abc"},
      {"empty text", ""},
      {"only space", " \n"},
      {"literal cut short", "[tru]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome outcome = read(c.text);
    // The message is only evaluated when the expectation fails, that is when a value is there to
    // print, so the dereference never meets an empty optional.
    EXPECT_FALSE(outcome.value.has_value()) << canonicalText(*outcome.value);
    // With no value and no foreign message, the refusal can only have been a parse_error.
    EXPECT_EQ(outcome.foreign, "");
  }
}

TEST(JsonReader, NestingUpTo512LevelsAndBracketsInStrings) {
  // Arrays only, the innermost one empty: depth 2 gives [[]].
  const auto nested = [](std::size_t depth) {
    return std::string(depth, '[') + std::string(depth, ']');
  };
  EXPECT_EQ(canonicalText(parseJson(nested(512))), nested(512));
  // An object counts as a level like an array: 1 + 511 = 512 is the last depth read, and 1 + 512 =
  // 513 in the next check is refused.
  EXPECT_EQ(canonicalText(parseJson("{\"a\":" + nested(511) + "}")), "{\"a\":" + nested(511) + "}");
  EXPECT_THROW(parseJson("{\"a\":" + nested(512) + "}"), Json::parse_error);
  EXPECT_THROW(parseJson(nested(10000)), Json::parse_error);
  // The string opens with an escaped quote. A depth count that took it for the end of the string
  // would see 1000 open brackets and refuse the text.
  const std::string inString = "[\"\\\"" + std::string(1000, '[') + "\"]";
  EXPECT_EQ(canonicalText(parseJson(inString)), inString);
}

// Every implementation-defined file of the suite has its verdict here; the canonical text is
// given where the reader's choice shows in it.
TEST(JsonReader, JsonTestSuiteVerdicts) {
  if (!fs::exists(vectors("json-test-suite"))) GTEST_SKIP() << "standard vectors absent";
  // Being listed means the file must be read; an implementation-defined file not listed must be
  // refused. A null text means the file is read but its canonical form is not pinned here.
  const std::map<std::string, const char*> accepted = {
      {"i_object_key_lone_2nd_surrogate.json", R"({"\udfaa":0})"},
      {"i_string_1st_surrogate_but_2nd_missing.json", R"(["\udada"])"},
      {"i_string_1st_valid_surrogate_2nd_invalid.json", "[\"\\ud888\xE1\x88\xB4\"]"},
      {"i_string_incomplete_surrogate_and_escape_valid.json", R"(["\ud800\n"])"},
      {"i_string_incomplete_surrogate_pair.json", R"(["\udd1ea"])"},
      {"i_string_incomplete_surrogates_escape_valid.json", R"(["\ud800\ud800\n"])"},
      {"i_string_invalid_lonely_surrogate.json", R"(["\ud800"])"},
      {"i_string_invalid_surrogate.json", R"(["\ud800abc"])"},
      {"i_string_inverted_surrogates_U+1D11E.json", R"(["\udd1e\ud834"])"},
      {"i_string_lone_second_surrogate.json", R"(["\udfaa"])"},
      {"i_number_double_huge_neg_exp.json", "[0.0]"},
      {"i_number_real_underflow.json", "[0.0]"},
      {"i_number_too_big_pos_int.json", "[100000000000000000000.0]"},
      {"i_number_too_big_neg_int.json", "[-1.2312312312312312e+29]"},
      {"i_number_very_big_negative_int.json", nullptr},
      {"i_structure_500_nested_arrays.json", nullptr},
      {"i_structure_UTF-8_BOM_empty_object.json", "{}"},
  };
  int files = 0, implementationDefined = 0;
  for (const auto& entry : fs::directory_iterator(vectors("json-test-suite"))) {
    const std::string name = entry.path().filename().string();
    SCOPED_TRACE(name);
    const Outcome outcome = read(readFile(entry.path()));
    EXPECT_EQ(outcome.foreign, "");
    ++files;
    // The suite puts the verdict in the first letter: y must be read, n must be refused, i is left
    // to the implementation.
    if (name[0] == 'i') {
      ++implementationDefined;
      const auto verdict = accepted.find(name);
      // Stops the test on a wrong verdict, so the dereference below only happens for a file that
      // was read.
      ASSERT_EQ(outcome.value.has_value(), verdict != accepted.end());
      if (verdict != accepted.end() && verdict->second) {
        EXPECT_EQ(canonicalText(*outcome.value), verdict->second);
      }
    } else {
      ASSERT_EQ(outcome.value.has_value(), name[0] == 'y');
    }
    if (outcome.value) {
      // Whatever the reader yields, the writers handle and the canonical text reads back.
      const std::string canonical = canonicalText(*outcome.value);
      EXPECT_EQ(canonicalText(parseJson(canonical)), canonical);
      EXPECT_NO_THROW(displayText(*outcome.value));
    }
  }
  // Without these two counts an empty or partly copied folder would pass, since the loop would
  // have little or nothing to check.
  EXPECT_GT(files, 300);
  // A file of this kind added to the suite changes the count, so its verdict has to be decided
  // above. With the 17 listed names present, the other 18 are refusals.
  EXPECT_EQ(implementationDefined, 35);
}

// Every text nlohmann reads is read into the identical value: the suite's files, the canonical
// JSON inputs and the documents the market builders write. Only the escaped unpaired surrogates
// (listed above) and nothing else are read where nlohmann refuses.
TEST(JsonReader, ReadsWhatNlohmannReadsTheSameWay) {
  std::vector<std::pair<std::string, std::string>> texts;
  for (const char* folder : {"json-test-suite", "jcs/input"}) {
    // A missing folder is passed over, and the texts built below are still compared.
    if (!fs::exists(vectors(folder))) continue;
    for (const auto& entry : fs::directory_iterator(vectors(folder))) {
      texts.emplace_back(entry.path().filename().string(), readFile(entry.path()));
    }
  }
  const test::MarketFixture market;
  texts.emplace_back("contract request", market.requestText("buyer"));
  texts.emplace_back("funding request", market.fundingRequestText("buyer"));
  texts.emplace_back("spend request", test::SpendFixture().spendRequestText());
  texts.emplace_back("spend request, indented", displayText(test::SpendFixture().build().request));
  // Values on both sides of each change of kind: 18446744073709551615 is the largest unsigned
  // 64-bit integer and the next one becomes a float, as does the integer just below
  // -9223372036854775808. 5e-324 is the smallest double above zero, while 2e-324 is less than half
  // of it and rounds to zero.
  texts.emplace_back("numbers",
                     "[0,-0,1,-1,1.0,-0.0,1e2,1E-2,18446744073709551615,"
                     "18446744073709551616,-9223372036854775808,-9223372036854775809,"
                     "5e-324,2e-324,-1e-400,1.7976931348623157e308,0.1,123.456e7]");
  // The last value of a repeated name wins, so "a" ends as {} and "b" as [2]. The comparison also
  // requires the places nlohmann gives them.
  texts.emplace_back("duplicates", R"({"b":1,"a":{"x":1},"b":[2],"a":3,"c":null,"a":{}})");
  // 100 members over 37 names: k0 to k25 come three times and k26 to k36 twice. k0 is given 0, 37
  // and 74, so 74 must remain.
  texts.emplace_back("many duplicates", [] {
    std::string object = "{";
    for (int i = 0; i < 100; ++i)
      object += "\"k" + std::to_string(i % 37) + "\":" + std::to_string(i) + ",";
    return object + "\"end\":true}";
  }());
  texts.emplace_back("byte order mark and CRLF", "\xEF\xBB\xBF{\r\n\t\"a\" : [ 1 , 2 ]\r\n}\r\n");
  int compared = 0, onlyOurs = 0;
  for (const auto& [name, text] : texts) {
    SCOPED_TRACE(name);
    const Outcome ours = read(text);
    EXPECT_EQ(ours.foreign, "");
    // nlohmann takes a NUL byte for the end of its input; ours refuses such text.
    if (text.find('\0') != std::string::npos) continue;
    try {
      // A throw here leads to the handler below, where a refusal by both readers passes without
      // being counted.
      const Json reference = Json::parse(text);
      ASSERT_TRUE(ours.value.has_value());
      EXPECT_TRUE(identical(*ours.value, reference));
      ++compared;
    } catch (const Json::exception&) {
      if (ours.value) {
        ++onlyOurs;
        // Only a file whose name speaks of surrogates may be read by ours alone; a text built
        // above that landed here would fail.
        EXPECT_NE(name.find("surrogate"), std::string::npos);
      }
    }
  }
  // The ten are the surrogate files among the accepted verdicts of the test above. Without the
  // suite no text may be read by ours alone.
  EXPECT_EQ(onlyOurs, fs::exists(vectors("json-test-suite")) ? 10 : 0);
  // Eight texts are built in this test, so a ninth comparison shows that at least one vector file
  // was compared as well.
  EXPECT_GT(compared, 8);
}

}  // namespace
}  // namespace zel
