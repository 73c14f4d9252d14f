/*
 * Fills the generic review-and-sign panel with what is particular to a withdrawal: its wording,
 * its four input fields, and how the entered texts are reviewed and signed. The base class gets
 * the texts once, at construction, and the field keys named there are the same keys by which both
 * overrides look up their inputs. Neither override stores anything in the panel, so review and
 * signing each start from the inputs they are handed.
 */
#include "zel_escrow_rehearsal/screens/production_withdrawal_panel.h"

#include "zel_escrow_rehearsal/screens/fee_share.h"
#include "zel_escrow_rehearsal/session/production_identity_session.h"
#include "zel_escrow_rehearsal/documents/production_withdrawal.h"

namespace zel {
namespace {

ProductionReviewPanel::Texts withdrawalTexts() {
  // The keys destination, fee, payout and request must stay in step with the lookups in
  // reviewInputs and signInputs. Five characters give the fee room for 10000 but also for 99999,
  // so the length alone does not keep the limit the label states.
  return {
      .key = "withdrawal",
      .heading = "Withdraw to my wallet",
      .intro =
          "Move a received refund or seller payment to your ZEL wallet. Copy the receive "
          "address directly from your wallet. Check the amount and fee. This offline app "
          "cannot verify current confirmations or whether the output is unspent. Your "
          "signature authorizes spending; no second signer is required.",
      .fields = {{"destination", "Receive address copied from my ZEL wallet", 90, 2},
                 {"fee", "Maximum network fee (sats, at most 10000)", 5, 1, "1000"},
                 {"payout", "Independently copied withdrawal request hash", 64, 1},
                 {"request", "Public withdrawal request JSON", kWithdrawalRequestMaxLength, 6}},
      .clear = "Clear public withdrawal fields",
      .review = "Review withdrawal",
      .confirm = "I checked my wallet address, amount and fee and authorize this withdrawal.",
      .sign = "Sign withdrawal to my wallet",
      .copy = "Copy withdrawal signature",
      .reviewFailed =
          "Withdrawal could not be reviewed. Check your wallet address, request hash, "
          "fee limit and recovery verification.",
      .signSucceeded =
          "Withdrawal signature created. It authorizes this transfer without another "
          "signer. Nothing was broadcast.",
      .signFailed = "Withdrawal stopped. Review the current request again.",
      .unconfirmed = "Confirm exact payout.",
  };
}

}  // namespace

ProductionWithdrawalPanel::ProductionWithdrawalPanel(ProductionIdentitySession& session,
                                                     std::uint64_t lockEpoch, QWidget* parent)
    : ProductionReviewPanel(session, withdrawalTexts(), lockEpoch, parent) {}

// No time is passed: a withdrawal has no challenge window. The fee is also shown against the
// amount leaving the output, since a fee limit of 10000 can still be most of a small refund.
ProductionReviewPanel::Reviewed ProductionWithdrawalPanel::reviewInputs(const Inputs& inputs,
                                                                        std::int64_t) const {
  const ProductionWithdrawalReview review = ProductionWithdrawalReview::parse(
      session().settings(), inputs.at("request"), inputs.at("destination"), inputs.at("payout"),
      inputs.at("fee"), ownPublicKey());
  // Both amounts come from the parsed review, not from the typed fee text, so the share shown
  // belongs to the same request as the JSON beside it.
  const FeeShare share = withdrawalFeeShare(review.outputSats(), review.feeSats());
  return {review.reviewJson(), share.text, share.warning};
}

Json ProductionWithdrawalPanel::signInputs(const Inputs& inputs, bool confirmed,
                                           std::int64_t) const {
  // The raw texts go to the session, not a stored review result. The confirmation is passed on as
  // given, without a check here. The order differs from the parse call above, with the
  // confirmation second.
  return session().signWithdrawal(inputs.at("request"), confirmed, inputs.at("destination"),
                                  inputs.at("payout"), inputs.at("fee"));
}

}  // namespace zel
