/*
 * Keeps an order as JSON text between runs and rebuilds the market's documents from it. text and
 * read mirror each other: both walk kStepNames, and a file is accepted only with this schema and
 * this market's origin and public key. Steps change the record in memory through step; saving the
 * text is left to the caller. documents derives its values from the record and the setup alone, so
 * repeated calls for the same record agree.
 */
#include "rehearsal_market/order_record.h"

#include "rehearsal_market/order_folder.h"

namespace zel::rehearsal {
namespace {

constexpr std::string_view kRecordSchema = "zel-rehearsal-order-v1";

// Writes unset fields as null or 0 instead of leaving them out, because stepOf demands all five
// members.
Json stepJson(const OrderStep& step) {
  Json json = Json::object();
  json["request"] = step.request;
  json["issuedAt"] = step.issuedAt;
  json["approval"] = step.approval;
  json["acceptedAt"] = step.acceptedAt;
  json["recorded"] = step.recorded;
  return json;
}

// at throws on a missing member and get on a wrong type; read turns either into the "damaged"
// refusal.
OrderStep stepOf(const Json& json) {
  OrderStep step;
  step.request = json.at("request");
  step.issuedAt = json.at("issuedAt").get<std::int64_t>();
  step.approval = json.at("approval");
  step.acceptedAt = json.at("acceptedAt").get<std::int64_t>();
  step.recorded = json.at("recorded");
  return step;
}

void requireText(const Json& json, const char* name, const std::string& expected) {
  if (json.at(name).get<std::string>() != expected) {
    throw ToolRefusal(std::string("The order file belongs to another market (its ") + name +
                      " differs from this rehearsal build's)");
  }
}

// Everyone accepted their approval of a step at the moment the buyer's was accepted.
Json sameTime(std::int64_t at) {
  Json times = Json::object();
  for (const char* role : {"buyer", "seller", "market"}) times[role] = at;
  return times;
}

}  // namespace

OrderRecord::OrderRecord(std::string orderId, Json enrollment)
    : orderId_(std::move(orderId)), enrollment_(std::move(enrollment)) {
  // Enters every step up front, so a lookup finds steps not yet issued and never has to insert
  // one.
  for (const std::string_view name : kStepNames) steps_[std::string(name)] = OrderStep{};
}

OrderRecord OrderRecord::read(std::string_view text, const MarketSetup& setup) {
  try {
    const Json json = parseJson(text);
    if (json.at("schema").get<std::string>() != kRecordSchema) {
      throw ToolRefusal("The order file is not a rehearsal order");
    }
    requireText(json, "origin", setup.settings.marketOrigin);
    requireText(json, "marketPublicKey", setup.settings.marketPublicKey);
    OrderRecord record(json.at("orderId").get<std::string>(), json.at("enrollment"));
    // The key is checked while loading, so a malformed one is refused here and not in the middle
    // of a later step. The exception's text is not shown; the handler below replaces it.
    if (!PublicKey::parseHex(record.buyerKey())) throw std::invalid_argument("buyer key");
    for (const std::string_view name : kStepNames) {
      record.step(name) = stepOf(json.at("steps").at(std::string(name)));
    }
    return record;
  } catch (const ToolRefusal&) {
    // Passed on unchanged; the next handler would replace its precise reason with the "damaged"
    // message.
    throw;
  } catch (const std::exception&) {
    throw ToolRefusal("The order file is damaged; it was not written by this tool");
  }
}

std::string OrderRecord::text(const MarketSetup& setup) const {
  Json json = Json::object();
  json["schema"] = kRecordSchema;
  json["origin"] = setup.settings.marketOrigin;
  json["marketPublicKey"] = setup.settings.marketPublicKey;
  json["orderId"] = orderId_;
  json["enrollment"] = enrollment_;
  json["steps"] = Json::object();
  for (const std::string_view name : kStepNames) {
    json["steps"][std::string(name)] = stepJson(step(name));
  }
  return displayText(json) + "\n";
}

std::string OrderRecord::buyerKey() const {
  return enrollment_.at("publicKey").get<std::string>();
}

// An unknown name is a programming error, not bad input. The step is called "withdrawal" here
// while the command is "withdraw"; the command's name would throw.
OrderStep& OrderRecord::step(std::string_view name) {
  const auto found = steps_.find(name);
  if (found == steps_.end()) throw std::logic_error("no such step");
  return found->second;
}

const OrderStep& OrderRecord::step(std::string_view name) const {
  // Casting const away is sound because the other overload only looks the step up and changes
  // nothing.
  return const_cast<OrderRecord&>(*this).step(name);
}

test::SpendFixture OrderRecord::documents(const MarketSetup& setup) const {
  test::SpendFixture market;
  market.settings = setup.settings;
  market.marketKey = setup.marketKey;
  market.buyerPublicKey = buyerKey();
  market.orderId = orderId_;
  // Both ids are hashes of the order id, so they stay the same from run to run and differ between
  // orders. The different leading words keep the two apart.
  market.depositTxid = hexEncode(sha256(asBytes("rehearsal deposit " + orderId_)));
  market.fundingBlockHash = hexEncode(sha256(asBytes("rehearsal funding block " + orderId_)));

  const OrderStep& contract = step("contract");
  market.issuedAt = contract.issuedAt;
  market.buyerContractProof = contract.approval;
  if (contract.accepted()) {
    // The time is captured by value, so the function stays valid after this record is gone. It
    // replaces the whole times object: accepted at 5000, buyer, seller and market all get 5000.
    market.editAcceptedAt = [at = contract.acceptedAt](Json& times) { times = sameTime(at); };
  }
  const OrderStep& funding = step("funding");
  // An offset from the contract, not a time: a contract issued at 1000 and funding at 61000 give
  // 60000.
  market.fundingIssuedAfter = funding.issuedAt - contract.issuedAt;
  market.buyerFundingProof = funding.approval;
  if (funding.accepted()) {
    market.editFundingAcceptedAt = [at = funding.acceptedAt](Json& times) { times = sameTime(at); };
  }
  return market;
}

}  // namespace zel::rehearsal
