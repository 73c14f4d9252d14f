#pragma once
// The manual payout section: one of the two signatures an escrow payout (release, refund or
// split) needs, reviewed by hand when the guided transfer is unavailable.
#include <cstdint>
#include <string>

#include "zel_escrow_rehearsal/screens/production_review_panel.h"

namespace zel {

class ProductionSpendPanel : public ProductionReviewPanel {
  Q_OBJECT
 public:
  ProductionSpendPanel(ProductionIdentitySession& session, std::string marketPublicKey,
                       std::uint64_t lockEpoch, QWidget* parent = nullptr);

 private:
  Reviewed reviewInputs(const Inputs& inputs, std::int64_t now) const override;
  Json signInputs(const Inputs& inputs, bool confirmed, std::int64_t now) const override;

  const std::string marketPublicKey_;
};

}  // namespace zel
