// Requests a hostile website could send: every one must end in one of the signer's failures or
// the reader's syntax failure, never in a crash or another exception.
#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "support/market_fixture.h"
#include "support/refusal.h"
#include "zel_escrow_rehearsal/documents/production_contract.h"

namespace zel {
namespace {

using test::fixturePublicKey;
using test::MarketFixture;
using test::refused;

ProductionContractReview parseText(const MarketFixture& f, const std::string& text) {
  return ProductionContractReview::parse(f.settings, text, f.contractHash(),
                                         fixturePublicKey("market"), f.now(),
                                         fixturePublicKey("buyer"), "buyer");
}

// The signer's failures, or the reader's own syntax failure for text that is not JSON.
::testing::AssertionResult refusedOrUnreadable(const std::function<void()>& call) {
  try {
    call();
  } catch (const Json::parse_error&) {
    return ::testing::AssertionSuccess();
  } catch (const FormatFailure&) {
    return ::testing::AssertionSuccess();
  } catch (const TypeFailure&) {
    return ::testing::AssertionSuccess();
  } catch (const std::exception& other) {
    return ::testing::AssertionFailure() << "foreign exception: " << other.what();
  }
  return ::testing::AssertionFailure() << "accepted";
}

const std::vector<Json>& wrongValues() {
  static const std::vector<Json> values = {Json(),
                                           true,
                                           false,
                                           0,
                                           1,
                                           -1,
                                           1.5,
                                           "",
                                           "x",
                                           Json::array(),
                                           Json::object(),
                                           Json::array({Json()}),
                                           Json::parse(R"({"a":{"b":[1]}})")};
  return values;
}

// Object member paths of a document; descends into nested objects when deep is set.
void collectPaths(const Json& doc, std::vector<std::string> prefix, bool deep,
                  std::vector<std::vector<std::string>>& out) {
  for (const auto& [name, value] : doc.items()) {
    auto path = prefix;
    path.push_back(name);
    out.push_back(path);
    if (deep && value.is_object()) collectPaths(value, path, deep, out);
  }
}

Json& at(Json& doc, const std::vector<std::string>& path) {
  Json* node = &doc;
  for (const auto& name : path) node = &(*node)[name];
  return *node;
}

std::string joined(const std::vector<std::string>& path) {
  std::string out;
  for (const auto& name : path) out += (out.empty() ? "" : ".") + name;
  return out;
}

TEST(ContractReviewHostile, TextThatIsNotAnObjectRequest) {
  const MarketFixture f;
  for (const std::string text : {"", " ", "{", "nul", "[1,]", "{\"a\":}", "\"\xff\""}) {
    SCOPED_TRACE(text);
    EXPECT_TRUE(refusedOrUnreadable([&] { parseText(f, text); }));
  }
  // A NUL byte ends a C string, so it is spelt with its length.
  EXPECT_THROW(parseText(f, std::string("{\0}", 3)), Json::parse_error);
  // A misconfigured origin is refused before the text is read.
  MarketFixture badOrigin;
  badOrigin.settings.marketOrigin += "/";
  EXPECT_TRUE(refused([&] { parseText(badOrigin, "{"); }, kContractMismatch));
  for (const std::string text : {"[]", "1", "\"request\"", "null", "true"}) {
    SCOPED_TRACE(text);
    EXPECT_THROW(parseText(f, text), TypeFailure);
  }
}

TEST(ContractReviewHostile, DeepNestingNeverCrashes) {
  MarketFixture f;
  const std::size_t depth = 15000;
  const std::string arrays = std::string(depth, '[') + std::string(depth, ']');
  std::string objects;
  for (std::size_t i = 0; i < depth / 3; ++i) objects += "{\"a\":";
  objects += "1" + std::string(depth / 3, '}');

  EXPECT_TRUE(refusedOrUnreadable([&] { parseText(f, arrays); }));
  EXPECT_TRUE(refusedOrUnreadable([&] { parseText(f, objects); }));
  EXPECT_TRUE(refusedOrUnreadable([&] {
    parseText(f, R"({"schema":"zel-production-contract-request-v1","contract":)" + arrays +
                     R"(,"challenge":{}})");
  }));
  // Deep content where the website may put anything, with every hash recomputed over it: a
  // modest depth is reviewed, a deep one is at most refused.
  f.editSnapshot = [](Json& s) {
    s["shipping"] = Json::parse(std::string(100, '[') + std::string(100, ']'));
  };
  EXPECT_NO_THROW(parseText(f, f.requestText("buyer")));
  f.editSnapshot = [](Json& s) {
    s["shipping"] = Json::parse(std::string(600, '[') + std::string(600, ']'));
  };
  EXPECT_TRUE(refusedOrUnreadable([&] { parseText(f, f.requestText("buyer")); }));
  // As deep as the length cap allows, written into the text in place of the shipping object (no
  // hash could be computed over it without the recursion the reader must avoid).
  f.editSnapshot = nullptr;
  std::string request = f.requestText("buyer");
  const std::string shipping = "\"shipping\":{";
  const std::size_t from = request.find(shipping) + shipping.size() - 1;
  const std::size_t to = request.find('}', from) + 1;  // the fixture's shipping holds no object
  request.erase(from, to - from);
  const std::size_t room = (40000 - utf16Length(request)) / 2;
  request.insert(from, std::string(room, '[') + std::string(room, ']'));
  ASSERT_GT(room, 15000u);
  ASSERT_TRUE(Json::accept(request));  // well-formed, only deep
  EXPECT_TRUE(refusedOrUnreadable([&] { parseText(f, request); }));
}

TEST(ContractReviewHostile, HugeStringsAreRefused) {
  MarketFixture f;
  f.editSnapshot = [](Json& s) { s["title"] = std::string(30000, 'x'); };
  EXPECT_TRUE(refused([&] { parseText(f, f.requestText("buyer")); }, kContractMismatch));
  f.editSnapshot = [](Json& s) { s["terms"] = std::string(1'000'000, 'x'); };
  EXPECT_TRUE(refused([&] { parseText(f, f.requestText("buyer")); }, kContractMismatch));
}

// Every member at every level replaced by values of other types. Stages with a hook have every
// later hash recomputed, so the value itself is what the review must refuse; only the snapshot's
// free-form members may hold anything, and its shown texts any non-empty string.
TEST(ContractReviewHostile, WrongTypesAtEveryLevel) {
  const MarketFixture base;
  const std::set<std::string> freeForm = {"listingId", "sellerProfileId", "destinationCountry",
                                          "shipping", "platformFeePolicy"};
  const std::set<std::string> shown = {"title", "description", "terms"};
  struct Stage {
    const char* name;
    Json sample;
    bool deep;
    std::function<void(MarketFixture&, std::function<void(Json&)>)> hook;
  };
  const std::vector<Stage> stages = {
      {"snapshot", base.snapshot(), false,
       [](MarketFixture& f, auto edit) { f.editSnapshot = edit; }},
      {"preflight", base.preflight(), false,
       [](MarketFixture& f, auto edit) { f.editPreflight = edit; }},
      {"contract", base.contract(), true,
       [](MarketFixture& f, auto edit) { f.editContract = edit; }},
      {"challenge", base.challenge("buyer"), false,
       [](MarketFixture& f, auto edit) {
         f.editChallenge = [edit](Json& c, std::string_view) { edit(c); };
       }},
      {"request", base.request("buyer"), true,
       [](MarketFixture& f, auto edit) {
         f.editRequest = [edit](Json& r, std::string_view) { edit(r); };
       }},
  };
  for (const Stage& stage : stages) {
    std::vector<std::vector<std::string>> paths;
    collectPaths(stage.sample, {}, stage.deep, paths);
    for (const auto& path : paths) {
      Json sample = stage.sample;
      const Json original = at(sample, path);
      const bool inSnapshot = std::string(stage.name) == "snapshot";
      const bool shownText = inSnapshot && shown.count(path[0]);
      for (const Json& value : wrongValues()) {
        if (value == original && value.type() == original.type()) continue;
        const bool anyValue = (inSnapshot && freeForm.count(path[0])) ||
                              (shownText && value.is_string() && !value.get<std::string>().empty());
        SCOPED_TRACE(std::string(stage.name) + " " + joined(path) + " = " + value.dump());
        MarketFixture f;
        bool applied = false;
        stage.hook(f, [&](Json& doc) {
          if (!doc.contains(path[0])) return;  // a hash the stage adds after its hook
          at(doc, path) = value;
          applied = true;
        });
        const std::string text = f.requestText("buyer");
        if (!applied) continue;
        if (anyValue) {
          EXPECT_NO_THROW(parseText(f, text));
        } else {
          EXPECT_TRUE(refused([&] { parseText(f, text); }));
        }
      }
    }
  }
}

}  // namespace
}  // namespace zel
