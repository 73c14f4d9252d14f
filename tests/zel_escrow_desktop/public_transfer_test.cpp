/*
 * Checks the text rules for what passes between the signer and the market: requests coming in,
 * approvals going out, the envelope around an approval and the link that carries it. The functions
 * under test take text and return it unchanged, wrap it, encode it or fail, so the tests need no
 * dialog and no files. Small builders put JSON together by hand, which gives exact control over
 * bytes, order and spacing. The limits are tested at their last allowed value and one step beyond.
 */
#include "zel_escrow_desktop/public_transfer.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "support/test_settings.h"
#include "zel_market_escrow_lab/failures.h"

namespace zel {
namespace {

const BuildSettings kSettings = test::testSettings();

// Runs the action and demands both the type and the whole message. Another std::exception is
// reported by its text, so a parser error cannot pass for a refusal by the rules.
template <typename Failure>
void expectFailure(const std::function<void()>& action, std::string_view message) {
  try {
    action();
    ADD_FAILURE() << "passed; expected \"" << message << "\"";
  } catch (const Failure& failure) {
    EXPECT_EQ(failure.what(), std::string(message));
  } catch (const std::exception& other) {
    ADD_FAILURE() << "wrong failure: " << other.what();
  }
}

// Counts units, not bytes: 50001 times a two-byte character gives 100002 bytes.
std::string repeat(std::string_view unit, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += unit;
  return out;
}

// Neither this builder nor the two below escape what they are given, so the caller must pass text
// that fits inside JSON.
std::string requestWith(const std::string& pad) {
  return R"({"schema":"zel-signer-transfer-v1","origin":"https://market.zel.example",)"
         R"("role":"buyer","request":{"kind":"x","pad":")" +
         pad + R"("}})";
}

// A valid request file of exactly `bytes` UTF-8 bytes, padded with `unit` (then ASCII).
std::string requestOfBytes(std::size_t bytes, std::string_view unit) {
  // The empty request takes 120 bytes. For 100001 bytes of two-byte characters the room is 99881:
  // 49940 characters and one ASCII letter to fill the odd byte. A size below 120 would wrap
  // around.
  const std::size_t room = bytes - requestWith("").size();
  std::string pad = repeat(unit, room / unit.size());
  pad += repeat("a", room - pad.size());
  return requestWith(pad);
}

std::string approvalWith(const std::string& schema, const std::string& pad = "") {
  return R"({"schema":")" + schema + R"(","pad":")" + pad + R"("})";
}

// The seller is pasted as raw JSON, so a string needs its own quotes, and numbers or objects can
// be tried as well.
std::string envelopeWith(const std::string& result, const std::string& seller = "null") {
  return R"({"schema":"zel-signer-return-v1","result":)" + result + R"(,"sellerId":)" + seller +
         "}";
}

TEST(DesktopPublicTransfer, RequestSizeIsCountedInUtf8Bytes) {
  struct Case {
    const char* name;
    std::string text;
    bool passes;
  };
  // The two-byte cases separate bytes from characters: 100001 bytes are refused although they hold
  // only 50061 characters. The last case is not JSON at all and still fails as too large, so the
  // size is checked before parsing.
  const Case cases[] = {
      {"100000 ASCII bytes", requestOfBytes(100000, "a"), true},
      {"100000 bytes of mostly two-byte characters", requestOfBytes(100000, "\xC3\xA9"), true},
      {"100001 ASCII bytes", requestOfBytes(100001, "a"), false},
      {"100001 bytes but about 50000 characters", requestOfBytes(100001, "\xC3\xA9"), false},
      {"50001 two-byte characters", repeat("\xC3\xA9", 50001), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.passes) {
      EXPECT_EQ(DesktopPublicTransfer::request(c.text, kSettings), c.text);
    } else {
      expectFailure<FormatFailure>([&] { DesktopPublicTransfer::request(c.text, kSettings); },
                                   "Public file too large");
    }
  }
}

TEST(DesktopPublicTransfer, RequestKeepsItsTextByteForByte) {
  // Spaces, a line break and an unusual member order would all be lost if the text were parsed and
  // written again.
  const std::string spaced =
      "{ \"request\" : {\"b\":1, \"a\":2},\n \"role\":\"buyer\", \"origin\":"
      "\"https://market.zel.example\", \"schema\":\"zel-signer-transfer-v1\" }";
  EXPECT_EQ(DesktopPublicTransfer::request(spaced, kSettings), spaced);
}

TEST(DesktopPublicTransfer, RequestRefusesEveryWrongShape) {
  const std::string head =
      R"({"schema":"zel-signer-transfer-v1","origin":"https://market.zel.example","role":"buyer")";
  // Each case breaks one rule: an extra, missing or renamed member, another version or role, or a
  // value of the wrong type. The origin is compared as text, so a trailing slash or http is enough
  // to refuse it, and so is the right origin inside an array.
  const std::string cases[] = {
      head + R"(,"request":{},"extra":1})",
      head + R"(})",
      R"({"schema":"zel-signer-transfer-v2","origin":"https://market.zel.example","role":"buyer","request":{}})",
      R"({"schema":"zel-signer-transfer-v1","origin":"https://market.zel.example","role":"seller","request":{}})",
      R"({"schema":"zel-signer-transfer-v1","origin":"https://market.zel.example/","role":"buyer","request":{}})",
      R"({"schema":"zel-signer-transfer-v1","origin":"http://market.zel.example","role":"buyer","request":{}})",
      R"({"schema":"zel-signer-transfer-v1","origin":["https://market.zel.example"],"role":"buyer","request":{}})",
      head + R"(,"request":[]})",
      head + R"(,"request":"{}"})",
      head + R"(,"request":null})",
      R"({"schema":"zel-signer-transfer-v1","origin":"https://market.zel.example","role":"buyer","requests":{}})",
  };
  for (const std::string& text : cases) {
    SCOPED_TRACE(text);
    expectFailure<FormatFailure>([&] { DesktopPublicTransfer::request(text, kSettings); },
                                 "Wrong public request");
  }
}

TEST(DesktopPublicTransfer, DecodingRefusesNonObjectsAndBrokenJson) {
  // These are valid JSON but not objects, which is a TypeFailure; the broken texts further down
  // raise the parser's own exception instead.
  for (const char* text : {"[]", "\"text\"", "1", "null"}) {
    SCOPED_TRACE(text);
    EXPECT_THROW(DesktopPublicTransfer::object(text, 100), TypeFailure);
  }
  for (const char* text : {"", "{", "{\"a\":1,}", "{} {}"}) {
    SCOPED_TRACE(text);
    EXPECT_THROW(DesktopPublicTransfer::object(text, 100), nlohmann::json::parse_error);
  }
  // The result can be looked up by member name, with nested values kept as JSON.
  const auto members = DesktopPublicTransfer::object(R"({"b":1,"a":[true]})", 100);
  ASSERT_EQ(members.size(), 2u);
  EXPECT_EQ(members.at("a"), Json::array({true}));
}

TEST(DesktopPublicTransfer, ApprovalAcceptsExactlyTheSixSchemas) {
  // The match is on the full name with its version: the spend schema passes as v2 and fails below
  // as v1. Further members, such as the pad, do not matter.
  for (const char* schema :
       {"zel-signer-selection-v1", "zel-production-contract-proof-v1",
        "zel-production-funding-proof-v1", "zel-production-resolution-proof-v1",
        "zel-production-spend-signed-v2", "zel-order-withdrawal-signed-v1"}) {
    SCOPED_TRACE(schema);
    const std::string text = approvalWith(schema);
    EXPECT_EQ(DesktopPublicTransfer::approval(text), text);
  }
  // A schema that is a number gets the same refusal and not a JSON type error. An accepted name
  // under another member does not count either.
  for (const std::string& text :
       {approvalWith("zel-production-withdrawal-signed-v1"), approvalWith("zel-signer-transfer-v1"),
        approvalWith("zel-production-spend-signed-v1"), std::string(R"({"schema":1})"),
        std::string(R"({"pad":"zel-signer-selection-v1"})")}) {
    SCOPED_TRACE(text);
    expectFailure<FormatFailure>([&] { DesktopPublicTransfer::approval(text); },
                                 "Not a public approval");
  }
}

TEST(DesktopPublicTransfer, ApprovalBudgetIncludesTheEnvelope) {
  // This approval takes 45 bytes with an empty pad, so 23955 letters bring it to 24000.
  const std::string empty = approvalWith("zel-signer-selection-v1");
  const std::string full =
      approvalWith("zel-signer-selection-v1", repeat("a", 24000 - empty.size()));
  ASSERT_EQ(full.size(), 24000u);
  EXPECT_EQ(DesktopPublicTransfer::approval(full), full);
  // The added space leaves the JSON valid, so only its size of 24001 bytes can be the reason for
  // the refusal.
  expectFailure<FormatFailure>([&] { DesktopPublicTransfer::approval(full + " "); },
                               "Public file too large");
  // The envelope adds 59 bytes, which makes 24059. An approval that passes alone can thus be too
  // large to return.
  expectFailure<FormatFailure>(
      [&] { DesktopPublicTransfer::returnUri(envelopeWith(full), kSettings); },
      "Public file too large");
}

TEST(DesktopPublicTransfer, ReturnEnvelopeShape) {
  const std::string approval = approvalWith("zel-production-funding-proof-v1");
  struct Case {
    std::string text;
    const char* failure;  // nullptr when the envelope passes
  };
  // The sellerId must be present and be null or a string, and the result must be an object. Only
  // when this shape is right is the result judged as an approval, which is why the last two cases
  // give the other message.
  const Case cases[] = {
      {envelopeWith(approval, "null"), nullptr},
      {envelopeWith(approval, "\"seller-7\""), nullptr},
      {envelopeWith(approval, "0"), "Wrong return envelope"},
      {envelopeWith(approval, "false"), "Wrong return envelope"},
      {envelopeWith(approval, "{}"), "Wrong return envelope"},
      {R"({"schema":"zel-signer-return-v1","result":)" + approval + "}", "Wrong return envelope"},
      {R"({"schema":"zel-signer-return-v1","result":)" + approval +
           R"(,"sellerId":null,"extra":null})",
       "Wrong return envelope"},
      {R"({"schema":"zel-signer-return-v2","result":)" + approval + R"(,"sellerId":null})",
       "Wrong return envelope"},
      {envelopeWith("[" + approval + "]"), "Wrong return envelope"},
      {envelopeWith(R"("zel-signer-selection-v1")"), "Wrong return envelope"},
      {envelopeWith(approvalWith("zel-production-withdrawal-signed-v1")), "Not a public approval"},
      {envelopeWith(R"({"kind":"funding"})"), "Not a public approval"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    if (c.failure == nullptr) {
      EXPECT_TRUE(DesktopPublicTransfer::returnUri(c.text, kSettings).isValid());
    } else {
      expectFailure<FormatFailure>([&] { DesktopPublicTransfer::returnUri(c.text, kSettings); },
                                   c.failure);
    }
  }
}

// The envelope the panel hands to the browser is written here and must pass the check here.
TEST(DesktopPublicTransfer, ReturnEnvelopeWrapsTheApprovalCompactly) {
  // The accented letter stands in an ordinary literal between two raw ones, because a raw literal
  // would keep the escapes as plain characters.
  const std::string compact = R"({"schema":"zel-signer-selection-v1","note":"caf)"
                              "\xC3\xA9"
                              R"(","n":[1,2.5]})";
  struct Case {
    const char* name;
    std::string approval;
    std::string envelope;
  };
  // The indented text must come out equal to the compact one. Its order is schema, note, n; a
  // parser that sorts members would put n first and fail here.
  const Case cases[] = {
      {"compact", compact, envelopeWith(compact)},
      {"indented, member order kept",
       "{\n  \"schema\": \"zel-signer-selection-v1\",\n  \"note\": \"caf\xC3\xA9\",\n"
       "  \"n\": [1, 2.5]\n}\n",
       envelopeWith(compact)},
      {"another approval", approvalWith("zel-order-withdrawal-signed-v1", "x"),
       envelopeWith(approvalWith("zel-order-withdrawal-signed-v1", "x"))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string envelope = DesktopPublicTransfer::returnEnvelope(c.approval);
    EXPECT_EQ(envelope, c.envelope);
    // Feeds the new envelope straight into the check that reads it, so the writer and the reader
    // cannot drift apart. The fragment must be the encoded envelope and nothing else.
    EXPECT_EQ(DesktopPublicTransfer::returnUri(envelope, kSettings).fragment(QUrl::FullyEncoded),
              QString::fromStdString(DesktopPublicTransfer::percentEncode(c.envelope)));
  }
  EXPECT_THROW(DesktopPublicTransfer::returnEnvelope("{"), nlohmann::json::parse_error);
}

// The envelope travels after the number sign, in the fragment, which a browser does not send to
// the server. Its spaces appear as %20, so the text was encoded as given and not written anew.
TEST(DesktopPublicTransfer, ReturnLinkCarriesTheEnvelopeAsGiven) {
  const std::string envelope =
      R"({ "schema": "zel-signer-return-v1", "result": {"schema": "zel-signer-selection-v1", )"
      "\"note\": \"caf\xC3\xA9\"}, \"sellerId\": null }";
  const QUrl link = DesktopPublicTransfer::returnUri(envelope, kSettings);
  EXPECT_EQ(
      link.toString(QUrl::FullyEncoded).toStdString(),
      "https://market.zel.example/market/signer-return#"
      "%7B%20%22schema%22%3A%20%22zel-signer-return-v1%22%2C%20%22result%22%3A%20%7B%22schema"
      "%22%3A%20%22zel-signer-selection-v1%22%2C%20%22note%22%3A%20%22caf%C3%A9%22%7D%2C%20%22"
      "sellerId%22%3A%20null%20%7D");
  EXPECT_EQ(link.host().toStdString(), "market.zel.example");
  EXPECT_EQ(link.path().toStdString(), "/market/signer-return");
}

TEST(DesktopPublicTransfer, ReturnLinkLimitIs32000Characters) {
  // Spaces cost three characters of link each, so the envelope stays well inside 24000 bytes.
  const std::string head =
      "https://market.zel.example/market/signer-return#"
      "%7B%22schema%22%3A%22zel-signer-return-v1%22%2C%22result%22%3A%7B%22schema%22%3A%22zel-"
      "signer-selection-v1%22%2C%22pad%22%3A%22";
  const std::string tail = "%22%7D%2C%22sellerId%22%3Anull%7D";
  const std::size_t spaces = 10000;
  // The head has 175 characters, the tail 33 and the encoded spaces 30000, which leaves 1792
  // letters to reach exactly 32000.
  const std::size_t letters = 32000 - head.size() - tail.size() - 3 * spaces;
  const auto envelope = [&](std::size_t extra) {
    return envelopeWith(approvalWith("zel-signer-selection-v1",
                                     repeat(" ", spaces) + repeat("b", letters + extra)));
  };
  // The larger envelope has 11897 bytes, so the byte limit cannot be what refuses it below.
  ASSERT_LT(envelope(1).size(), 24000u);

  const std::string expected = head + repeat("%20", spaces) + repeat("b", letters) + tail;
  ASSERT_EQ(expected.size(), 32000u);
  EXPECT_EQ(DesktopPublicTransfer::returnUri(envelope(0), kSettings)
                .toString(QUrl::FullyEncoded)
                .toStdString(),
            expected);
  // One more letter makes the link 32001 characters long.
  expectFailure<FormatFailure>([&] { DesktopPublicTransfer::returnUri(envelope(1), kSettings); },
                               "Return too large");
}

// The encoding has to agree with the JavaScript function of that name: letters, digits and the
// marks in the seventh case stay, and other text becomes one escape in capital hex digits for each
// UTF-8 byte. The euro sign, three bytes long, therefore gives three escapes.
TEST(DesktopPublicTransfer, PercentEncodingMatchesEncodeUriComponent) {
  const std::pair<std::string, std::string> cases[] = {
      {"/", "%2F"},
      {":", "%3A"},
      {",", "%2C"},
      {"{}", "%7B%7D"},
      {"\"", "%22"},
      {" ", "%20"},
      {"\xC3\xA9", "%C3%A9"},
      {"-_.!~*'()", "-_.!~*'()"},
      {"AZaz09", "AZaz09"},
      {"+=&#?@%$;", "%2B%3D%26%23%3F%40%25%24%3B"},
      {"[]\\^`|<>", "%5B%5D%5C%5E%60%7C%3C%3E"},
      {"\n\x7F", "%0A%7F"},
      {"\xE2\x82\xAC", "%E2%82%AC"},
      {"\xF0\x9F\x98\x80", "%F0%9F%98%80"},
      {"", ""},
  };
  for (const auto& [text, encoded] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(DesktopPublicTransfer::percentEncode(text), encoded);
  }
}

}  // namespace
}  // namespace zel
