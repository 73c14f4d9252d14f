#pragma once
// The manual contract review: the buyer's approval of the exact contract request, pasted and
// reviewed by hand when the guided transfer is unavailable. Its approval shares the home screen's
// public result with the enrollment and its status is the home screen's status line, so it has
// neither of its own; its controls keep the home screen's "production-" keys.
#include <cstdint>
#include <string>

#include "zel_escrow_rehearsal/screens/production_review_panel.h"

namespace zel {

class ProductionContractPanel : public ProductionReviewPanel {
  Q_OBJECT
 public:
  ProductionContractPanel(ProductionIdentitySession& session, std::string marketPublicKey,
                          std::uint64_t lockEpoch, Host host, QWidget* parent = nullptr);

 private:
  Reviewed reviewInputs(const Inputs& inputs, std::int64_t now) const override;
  Json signInputs(const Inputs& inputs, bool confirmed, std::int64_t now) const override;

  const std::string marketPublicKey_;
};

}  // namespace zel
