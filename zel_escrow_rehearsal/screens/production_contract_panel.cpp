/*
 * Supplies the contract wording, parsing and signing to the shared review panel, which runs the
 * steps and calls back into the two overrides. A review parses the pasted request against the
 * copied hash, the market key, the user's own key, the role and the time; an approval passes the
 * same inputs to the session. Status and result go to the host given at construction. The market
 * key is fixed for the panel's life.
 */
#include "zel_escrow_rehearsal/screens/production_contract_panel.h"

#include <utility>

#include "zel_escrow_desktop/qt_text.h"
#include "zel_escrow_rehearsal/documents/production_contract.h"
#include "zel_escrow_rehearsal/session/production_identity_session.h"

namespace zel {
namespace {

// The field names are also the keys under which the inputs are read below, so a renamed field must
// be renamed there too. Controls listed in keys take that name, such as "contract-panel"; others
// get the prefix, so "sign" becomes "production-sign".
ProductionReviewPanel::Texts contractTexts() {
  return {
      .key = "production",
      .heading = "Contract review",
      .intro =
          "Public JSON and hashes stay filled when switching apps. Private fields and approval "
          "state are cleared. Closing the app can discard the form.",
      .fields = {{"hash", "Independently copied contract hash", 64, 1},
                 {"request", "Public contract request JSON", 40000, 6}},
      .clear = "Clear public contract fields",
      .review = "Review contract",
      .confirm =
          "I checked the terms, amounts, keys and network. This approves the contract review "
          "only.",
      .sign = "Create public contract approval",
      .copy = nullptr,  // the home screen's "Copy public result"
      .reviewFailed =
          "Request could not be reviewed. Check the independently copied hash, role, origin, "
          "keys and expiry.",
      .signSucceeded = "Public contract approval created. No payment was signed or sent.",
      .signFailed = "Approval stopped. Review the current request again.",
      .unconfirmed = "Review required.",
      .keys = {{"panel", "contract-panel"},
               {"clear", "production-clear-public"},
               {"reviewed", "production-reviewed-contract"}},
  };
}

}  // namespace

ProductionContractPanel::ProductionContractPanel(ProductionIdentitySession& session,
                                                 std::string marketPublicKey,
                                                 std::uint64_t lockEpoch, Host host,
                                                 QWidget* parent)
    : ProductionReviewPanel(session, contractTexts(), std::move(host), lockEpoch, parent),
      marketPublicKey_(std::move(marketPublicKey)) {
  // The copied hash is compared digit by digit.
  field("hash")->editor()->setFont(monospaceFont());
}

ProductionReviewPanel::Reviewed ProductionContractPanel::reviewInputs(const Inputs& inputs,
                                                                      std::int64_t now) const {
  // A failed check leaves by exception, which runReview turns into the refusal text; ownPublicKey
  // throws as well when there is no key.
  const ProductionContractReview review =
      ProductionContractReview::parse(session().settings(), inputs.at("request"), inputs.at("hash"),
                                      marketPublicKey_, now, ownPublicKey(), session().role());
  return {review.reviewJson(), {}, {},
          qtText(ProductionContractReview::escrowAddress(review.contract()))};
}

Json ProductionContractPanel::signInputs(const Inputs& inputs, bool confirmed,
                                         std::int64_t now) const {
  // Hands over the request text and hash, not the parsed review, with the time of the approval.
  return session().signReview(inputs.at("request"), confirmed, inputs.at("hash"), now);
}

}  // namespace zel
