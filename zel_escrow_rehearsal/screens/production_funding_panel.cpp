/*
 * Supplies the wording, parsing and signing of the deposit consent to the shared review panel,
 * which decides when each runs. Two separately copied hashes, of the contract and of the funding
 * terms, are checked with the pasted request, both at review and again when signing. It has no
 * host, so status, result and copy button are its own.
 */
#include "zel_escrow_rehearsal/screens/production_funding_panel.h"

#include <utility>

#include "zel_escrow_desktop/qt_text.h"
#include "zel_escrow_rehearsal/documents/production_contract.h"
#include "zel_escrow_rehearsal/documents/production_funding.h"
#include "zel_escrow_rehearsal/session/production_identity_session.h"

namespace zel {
namespace {

// Without overrides, the control names come from the prefix, such as "funding-sign". The field
// names must match those passed to inputs.at below: an unknown name throws, and the action would
// end as a refusal.
ProductionReviewPanel::Texts fundingTexts() {
  return {
      .key = "funding",
      .heading = "Separate funding authorization",
      .intro =
          "After all three funding approvals, this order requires permanent deposit "
          "reconciliation. The earlier unfunded withdrawal action will no longer unlock it. "
          "This consent does not authorize spending.",
      .fields = {{"contract", "Independently copied contract hash", 64, 1},
                 {"terms", "Independently copied funding terms hash", 64, 1},
                 {"request", "Public funding request JSON", kFundingRequestMaxLength, 6}},
      .clear = "Clear public funding fields",
      .review = "Review exact deposit authorization",
      .confirm = "I authorize the exact deposit terms and permanent reconciliation requirement.",
      .sign = "Create public funding consent",
      .copy = "Copy public funding consent",
      .reviewFailed =
          "Funding request could not be reviewed. Check the independent hashes, keys, "
          "origin and expiry.",
      .signSucceeded = "Public funding consent created. No transaction was signed or sent.",
      .signFailed = "Funding approval stopped. Review the current request again.",
      .unconfirmed = "Confirm funding terms.",
  };
}

}  // namespace

// Takes the base constructor without a host, which makes the base build its own status line and
// result.
ProductionFundingPanel::ProductionFundingPanel(ProductionIdentitySession& session,
                                               std::string marketPublicKey, std::uint64_t lockEpoch,
                                               QWidget* parent)
    : ProductionReviewPanel(session, fundingTexts(), lockEpoch, parent),
      marketPublicKey_(std::move(marketPublicKey)) {}

ProductionReviewPanel::Reviewed ProductionFundingPanel::reviewInputs(const Inputs& inputs,
                                                                     std::int64_t now) const {
  // The hashes are passed in the order contract, then terms. Both are strings, so the compiler
  // would not notice a swap.
  const ProductionFundingReview review = ProductionFundingReview::parse(
      session().settings(), inputs.at("request"), inputs.at("contract"), inputs.at("terms"),
      marketPublicKey_, now, ownPublicKey(), session().role());
  return {review.reviewJson(),
          {},
          {},
          qtText(ProductionContractReview::escrowAddress(review.terms()))};
}

Json ProductionFundingPanel::signInputs(const Inputs& inputs, bool confirmed,
                                        std::int64_t now) const {
  // Uses the same order, with the current time instead of the review's.
  return session().signFunding(inputs.at("request"), confirmed, inputs.at("contract"),
                               inputs.at("terms"), now);
}

}  // namespace zel
