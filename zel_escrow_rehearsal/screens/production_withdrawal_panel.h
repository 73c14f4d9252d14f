#pragma once
// The withdrawal section: moves a refund or seller payment from the identity's own output to an
// address of the user's wallet. This signature alone authorises the transfer.
#include <cstdint>

#include "zel_escrow_rehearsal/screens/production_review_panel.h"

namespace zel {

class ProductionWithdrawalPanel : public ProductionReviewPanel {
  Q_OBJECT
 public:
  ProductionWithdrawalPanel(ProductionIdentitySession& session, std::uint64_t lockEpoch,
                            QWidget* parent = nullptr);

 private:
  Reviewed reviewInputs(const Inputs& inputs, std::int64_t now) const override;
  Json signInputs(const Inputs& inputs, bool confirmed, std::int64_t now) const override;
};

}  // namespace zel
