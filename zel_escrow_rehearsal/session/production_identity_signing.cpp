// The session's signing operations: guard, parse with the document's own parser, sign.
#include "zel_escrow_rehearsal/documents/production_contract.h"
#include "zel_escrow_rehearsal/documents/production_funding.h"
#include "zel_escrow_rehearsal/session/production_identity_session.h"
#include "zel_escrow_rehearsal/documents/production_spend.h"
#include "zel_escrow_rehearsal/documents/production_withdrawal.h"

namespace zel {
namespace {

constexpr std::string_view kVerifyBeforeSigning = "Verify production recovery before signing.";
constexpr std::string_view kVerifyBeforeFunding =
    "Verify production recovery before funding consent.";
constexpr std::string_view kVerifyBeforePayout =
    "Verify production recovery before payout signing.";
constexpr std::string_view kVerifyBeforeWithdrawal =
    "Verify production recovery before withdrawal.";
constexpr std::string_view kMediatorRecoveryRequired = "Verified mediator recovery required.";

}  // namespace

// The guard comes first because both the parser and the signer below need the unlocked identity.
// It hands back a reference, not a copy, so the key must not be used past this call: a later
// lock() drops it.
Json ProductionIdentitySession::signReview(std::string_view requestText, bool confirmed,
                                           std::string_view contractHash, std::int64_t now) const {
  const ProductionIdentity& identity = _verifiedIdentity(kVerifyBeforeSigning);
  const auto review =
      ProductionContractReview::parse(settings_, requestText, contractHash,
                                      settings_.marketPublicKey, now, identity.publicKey(), role());
  // The same `now` goes to parse and sign, so both judge the request at one instant and a deadline
  // cannot fall between them.
  return review.sign(identity.key(), confirmed, now);
}

Json ProductionIdentitySession::signFunding(std::string_view requestText, bool confirmed,
                                            std::string_view contractHash,
                                            std::string_view fundingTermsHash,
                                            std::int64_t now) const {
  // Each signing method passes its own refusal text, so the person learns which step was stopped;
  // the condition behind it is the same one.
  const ProductionIdentity& identity = _verifiedIdentity(kVerifyBeforeFunding);
  const auto review =
      ProductionFundingReview::parse(settings_, requestText, contractHash, fundingTermsHash,
                                     settings_.marketPublicKey, now, identity.publicKey(), role());
  return review.sign(identity.key(), confirmed, now);
}

// Unlike the contract and funding steps, a payout takes no time argument. It is tied down by three
// hashes instead: contract, funding terms and the payout request itself.
Json ProductionIdentitySession::signSpend(std::string_view requestText, bool confirmed,
                                          std::string_view contractHash,
                                          std::string_view fundingTermsHash,
                                          std::string_view payoutRequestHash) const {
  const ProductionIdentity& identity = _verifiedIdentity(kVerifyBeforePayout);
  const auto review = ProductionSpendReview::parse(settings_, requestText, contractHash,
                                                   fundingTermsHash, settings_.marketPublicKey,
                                                   payoutRequestHash, identity.publicKey(), role());
  // After the guard this flag is true. Passing the member rather than a literal keeps the signer's
  // input tied to the session's real state if the guard is ever changed.
  return review.sign(identity.key(), confirmed, recoveryVerified_);
}

Json ProductionIdentitySession::signWithdrawal(std::string_view requestText, bool confirmed,
                                               std::string_view destination,
                                               std::string_view requestHash,
                                               std::string_view feeSats) const {
  const ProductionIdentity& identity = _verifiedIdentity(kVerifyBeforeWithdrawal);
  // This parser receives no role, market key or time. The rule that only a buyer or seller may
  // withdraw is applied by ProductionTransfer::validateWithdrawal, which runs before approve()
  // reaches this method.
  const auto review = ProductionWithdrawalReview::parse(settings_, requestText, destination,
                                                        requestHash, feeSats, identity.publicKey());
  return review.sign(identity.key(), confirmed, recoveryVerified_);
}

// The parameters are unnamed because none is read. The refusal is thrown before the session's
// state or key is looked at, so it is the same whether locked or unlocked.
Json ProductionIdentitySession::signResolution(std::string_view, std::string_view, std::string_view,
                                               std::string_view, std::int64_t) const {
  throw StateFailure(std::string(kMediatorRecoveryRequired));
}

}  // namespace zel
