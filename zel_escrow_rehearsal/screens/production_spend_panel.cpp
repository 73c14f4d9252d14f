/*
 * Supplies the texts and the two document-specific steps for signing an escrow payout by hand; the
 * base panel runs everything around them. The base hands the field texts to reviewInputs(), which
 * parses the request and returns what to display, and to signInputs(), which has the session sign.
 * The two steps share no parsed object: each works from the inputs it is given.
 */
#include "zel_escrow_rehearsal/screens/production_spend_panel.h"

#include <utility>

#include "zel_escrow_rehearsal/session/production_identity_session.h"
#include "zel_escrow_rehearsal/documents/production_spend.h"

namespace zel {
namespace {

ProductionReviewPanel::Texts spendTexts() {
  // The field names double as keys: reviewInputs() and signInputs() fetch them with at(), which
  // throws on an unknown name, so a rename here must be made in both.
  return {
      .key = "spend",
      .heading = "Exact payout signing",
      .intro =
          "A payout signature can authorize spending. Independently compare the contract, "
          "funding and payout hashes. Inspect every output and fee. This offline app does not "
          "verify live confirmations or broadcast transactions.",
      .fields = {{"contract", "Independently copied contract hash", 64, 1},
                 {"terms", "Independently copied funding terms hash", 64, 1},
                 {"payout", "Independently copied payout request hash", 64, 1},
                 // The review's own limit: a field of 50000 once cut a valid request between
                 // the two, which the review then refused as a hash mismatch.
                 {"request", "Public payout request JSON", kSpendRequestMaxLength, 6}},
      .clear = "Clear public payout fields",
      .review = "Review exact payout",
      .confirm =
          "I checked the recipients, amounts, fee and decision and authorize this exact payout.",
      .sign = "Create public payout signature",
      .copy = "Copy public payout signature",
      .reviewFailed =
          "Payout request could not be reviewed. Check all independent hashes, keys, "
          "origin and outputs.",
      .signSucceeded =
          "Public payout signature created. It can authorize spending when combined "
          "with another required signature. Nothing was broadcast.",
      .signFailed = "Payout signing stopped. Review the current request again.",
      .unconfirmed = "Confirm exact payout.",
  };
}

}  // namespace

ProductionSpendPanel::ProductionSpendPanel(ProductionIdentitySession& session,
                                           std::string marketPublicKey, std::uint64_t lockEpoch,
                                           QWidget* parent)
    : ProductionReviewPanel(session, spendTexts(), lockEpoch, parent),
      marketPublicKey_(std::move(marketPublicKey)) {}

// A payout carries no challenge window: no time is passed.
ProductionReviewPanel::Reviewed ProductionSpendPanel::reviewInputs(const Inputs& inputs,
                                                                   std::int64_t) const {
  // The hashes and keys are all passed as text, so two swapped arguments would still compile; keep
  // the order of parse(). Own key and role come from the session at each review, not from
  // construction.
  const ProductionSpendReview review = ProductionSpendReview::parse(
      session().settings(), inputs.at("request"), inputs.at("contract"), inputs.at("terms"),
      marketPublicKey_, inputs.at("payout"), ownPublicKey(), session().role());
  // Note and warning stay empty, and so does the address by its default.
  return {review.reviewJson(), {}, {}};
}

Json ProductionSpendPanel::signInputs(const Inputs& inputs, bool confirmed, std::int64_t) const {
  // The argument order differs from parse() above: the tick comes second and the hashes follow it.
  // The tick is passed on, not tested here.
  return session().signSpend(inputs.at("request"), confirmed, inputs.at("contract"),
                             inputs.at("terms"), inputs.at("payout"));
}

}  // namespace zel
