#pragma once
// The manual funding section: the buyer's consent to the exact escrow deposit, pasted and
// reviewed by hand when the guided transfer is unavailable.
#include <cstdint>
#include <string>

#include "zel_escrow_rehearsal/screens/production_review_panel.h"

namespace zel {

class ProductionFundingPanel : public ProductionReviewPanel {
  Q_OBJECT
 public:
  ProductionFundingPanel(ProductionIdentitySession& session, std::string marketPublicKey,
                         std::uint64_t lockEpoch, QWidget* parent = nullptr);

 private:
  Reviewed reviewInputs(const Inputs& inputs, std::int64_t now) const override;
  Json signInputs(const Inputs& inputs, bool confirmed, std::int64_t now) const override;

  const std::string marketPublicKey_;
};

}  // namespace zel
