#pragma once
// The market's record of one rehearsal order, kept in the order folder between steps: who the
// buyer is, each request the market issued and, once checked, the buyer's approval of it. The
// market-side documents are rebuilt from this record with the market builders, so every step
// sees the same contract, keys and times.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "support/spend_fixture.h"
#include "zel_escrow_rehearsal/documents/shared_order.h"
#include "zel_market_escrow_lab/crypto.h"

namespace zel::rehearsal {

// What the tool plays with: the rehearsal signer's settings, the published market key and the
// clock (milliseconds since the epoch).
struct MarketSetup {
  BuildSettings settings;
  std::shared_ptr<const PrivateKey> marketKey;
  std::function<std::int64_t()> now;
};

// One step: the request the market issued, and the buyer's approval once it passed the checks.
struct OrderStep {
  Json request;  // null until issued
  std::int64_t issuedAt = 0;
  Json approval;  // null until accepted
  std::int64_t acceptedAt = 0;
  Json recorded;  // what the website keeps beside the approval

  bool issued() const { return !request.is_null(); }
  bool accepted() const { return !approval.is_null(); }
};

// The steps in the order a rehearsal goes through them; the three payouts are independent.
inline constexpr std::string_view kStepNames[] = {"connect", "contract", "funding",   "release",
                                                  "refund",  "split",    "withdrawal"};

class OrderRecord {
 public:
  OrderRecord(std::string orderId, Json enrollment);
  // The record as the tool wrote it into the folder; refuses one of another market or a
  // damaged one.
  static OrderRecord read(std::string_view text, const MarketSetup& setup);
  std::string text(const MarketSetup& setup) const;

  const std::string& orderId() const noexcept { return orderId_; }
  const Json& enrollment() const noexcept { return enrollment_; }
  std::string buyerKey() const;
  OrderStep& step(std::string_view name);
  const OrderStep& step(std::string_view name) const;

  // The market-side documents of this order as far as the record goes.
  test::SpendFixture documents(const MarketSetup& setup) const;

 private:
  std::string orderId_;
  Json enrollment_;
  std::map<std::string, OrderStep, std::less<>> steps_;
};

}  // namespace zel::rehearsal
