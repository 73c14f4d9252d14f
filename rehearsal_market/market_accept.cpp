// Accepting an approval: the outer layers, the approval's kind, the step it answers, the checks
// of that kind, then what the website records. The record is written only after every check.
#include "rehearsal_market/approval_checks.h"
#include "rehearsal_market/check_list.h"
#include "rehearsal_market/market_steps.h"
#include "rehearsal_market/returned_approval.h"
#include "support/withdrawal_fixture.h"
#include "zel_market_escrow_lab/escrow_signer.h"

namespace zel::rehearsal {
namespace {

// One row of the table that leads from an approval's schema to the step it answers. The views
// point at string literals, so they stay valid for the whole run.
struct Kind {
  std::string_view schema;
  std::string_view step;  // empty: a payout, found by its request hash
  std::string_view what;
};

constexpr Kind kKinds[] = {
    {"zel-signer-selection-v1", "connect", "signer connection"},
    {"zel-production-contract-proof-v1", "contract", "contract approval"},
    {"zel-production-funding-proof-v1", "funding", "funding consent"},
    {"zel-production-spend-signed-v2", "", "signed payout"},
    {"zel-order-withdrawal-signed-v1", "withdrawal", "signed withdrawal"},
};

// Returns a reference into the static table. The paths that find no row end in fail(), which
// throws, so no return is needed at the end.
const Kind& kindOf(CheckList& checks, const Json& approval) {
  const std::string schema = textOf(member(approval, "schema"));
  for (const Kind& kind : kKinds) {
    if (kind.schema == schema) {
      checks.pass("approval schema", schema + " (" + std::string(kind.what) + ")");
      return kind;
    }
  }
  // These two schemas are recognised only to give a more useful reason than the general refusal
  // below.
  if (schema == "zel-production-resolution-proof-v1") {
    checks.fail("approval schema", "a dispute decision, which this market never asks a buyer for");
  }
  if (schema == "zel-production-withdrawal-signed-v1") {
    checks.fail("approval schema",
                "the inner withdrawal signature; hand over the whole approval the signer saved");
  }
  // The schema comes from the approval, so it is printed as JSON, which escapes control
  // characters.
  checks.fail("approval schema", compactText(Json(schema)) + " is not an approval this market asks for");
}

std::string stepOf(CheckList& checks, const Kind& kind, const Json& approval,
                   const OrderRecord& record) {
  // Four schemas name their step directly. The payout schema serves release, refund and split
  // alike, so there the request hash decides.
  if (!kind.step.empty()) return std::string(kind.step);
  for (const std::string_view payout : {"release", "refund", "split"}) {
    const OrderStep& step = record.step(payout);
    // issued() has to be asked first: member() gives null for a missing hash on either side, and
    // two nulls compare equal, so an approval without requestHash could match a step that has no
    // request.
    if (step.issued() && member(step.request, "requestHash") == member(approval, "requestHash")) {
      return std::string(payout);
    }
  }
  checks.fail("pending request", "no payout request of this order has the request hash " +
                                     compactText(member(approval, "requestHash")));
}

// A step takes one approval: it must have been issued and not yet accepted. A second approval for
// the same step is refused and leaves the recorded one in place.
void requirePending(CheckList& checks, const OrderStep& step, std::string_view name) {
  if (!step.issued()) {
    checks.fail("pending request", "no " + std::string(name) + " request of this order was issued");
  }
  checks.require(!step.accepted(), "pending request",
                 "the " + std::string(name) + " request issued at " + clockText(step.issuedAt),
                 "the " + std::string(name) + " approval of this order is already recorded");
}

// The other signature the payout needs, added here as the seller (an undisputed release) or the
// market (a dispute it decided): the PSBT then holds two of the three.
Json completePayout(const MarketSetup& setup, const OrderRecord& record, const OrderStep& payout,
                    const Json& approval) {
  const Json& request = payout.request;
  const bool disputed = request.at("decision").at("disputed").get<bool>();
  const std::string cosigner = disputed ? "market" : "seller";
  const Json& deposit = request.at("deposit");
  // Describes the deposit as outpoint and value, both as text: vout 1 gives the txid followed by
  // ":1", paired with the sats string from the request.
  const EscrowFundingSet funding = {
      {deposit.at("txid").get<std::string>() + ":" + std::to_string(deposit.at("vout").get<int>()),
       deposit.at("valueSats").get<std::string>()}};
  // Starts from the approval's PSBT, which already holds the buyer's signature, so signing adds
  // the second one. checkSignedPayout must have run before, as nothing is compared with the
  // request again here.
  EscrowPsbt psbt = EscrowPsbt::parse(approval.at("psbt").get<std::string>());
  // The market's documents are rebuilt from the record because they can derive the order key of
  // the cosigner's role, which sign() needs.
  const test::SpendFixture market = record.documents(setup);
  const std::string completed = psbt.sign(
      request.at("transaction").at("transactionHash").get<std::string>(), funding,
      std::stoll(request.at("decision").at("networkFeeSats").get<std::string>()),
      market.orderKey(cosigner), market.contract().at("witnessScript").get<std::string>());
  // Kept in the order step; printPayout later reads cosigner and txid from it.
  Json recorded = Json::object();
  recorded["cosigner"] = cosigner;
  recorded["txid"] = request.at("transaction").at("txid");
  recorded["psbt"] = completed;
  return recorded;
}

void printPayout(std::ostream& out, const OrderStep& payout, const Json& recorded) {
  const Json& decision = payout.request.at("decision");
  out << "The website records: the buyer's signature of the " << textOf(decision.at("scenario"))
      << " payout. With the " << textOf(recorded.at("cosigner"))
      << "'s signature added here, the payout transaction\n  " << textOf(recorded.at("txid"))
      << " holds two of the three signatures:";
  for (const Json& output : payout.request.at("transaction").at("outputs")) {
    out << "\n  " << textOf(output.at("role")) << " receives " << textOf(output.at("sats"))
        << " sats";
  }
  out << "\n  network fee " << textOf(decision.at("networkFeeSats"))
      << " sats. Nothing is broadcast in a rehearsal.\n";
}

void printFunding(std::ostream& out, const test::SpendFixture& market) {
  // The first two bytes of the output script are the witness version and the length of the
  // program. Dropping them from a 34-byte script leaves the 32-byte program that the address
  // encodes.
  const auto script = hexDecode(market.contract().at("scriptPubKey").get<std::string>());
  out << "The website records: the buyer authorised a deposit of exactly "
      << market.sellerPriceSats + market.buyerFeeReserveSats << " sats to the escrow address\n  "
      << test::segwitAddress("bc", 0, ByteView(*script).subspan(2)) << ".\nRehearsal: the deposit "
      << market.depositTxid << ":" << market.vout << " is taken as confirmed.\n";
}

// vout goes through compactText, which writes any JSON value, whereas textOf would give an empty
// text for a number.
void printWithdrawal(std::ostream& out, const OrderStep& done) {
  const Json& withdrawal = done.request.at("withdrawal");
  out << "The website records: the buyer's signed withdrawal of "
      << textOf(withdrawal.at("outputSats")) << " sats to " << textOf(withdrawal.at("destination"))
      << " (fee " << textOf(withdrawal.at("feeSats")) << " sats), spending the refund output "
      << textOf(withdrawal.at("parent").at("txid")) << ":" << compactText(withdrawal.at("vout")) << ".\n";
}

// Runs after the step was accepted, since it reads acceptedAt and recorded. The last branch stands
// for release, refund and split, the steps for which recorded is filled in.
void printRecorded(std::ostream& out, std::string_view step, const OrderRecord& record,
                   const MarketSetup& setup) {
  const OrderStep& done = record.step(step);
  if (step == "connect") {
    out << "The website records: order " << record.orderId() << " is connected to the buyer key "
        << record.buyerKey() << ".\n";
  } else if (step == "contract") {
    out << "The website records: the buyer approved contract "
        << record.documents(setup).contractHash() << " at " << clockText(done.acceptedAt)
        << ". The seller's and the market's approvals are signed here:\n"
           "the contract is agreed by all three.\n";
  } else if (step == "funding") {
    printFunding(out, record.documents(setup));
  } else if (step == "withdrawal") {
    printWithdrawal(out, done);
  } else {
    printPayout(out, done, done.recorded);
  }
}

}  // namespace

// Narrows the input down step by step: text to approval, schema to kind, kind to step, then the
// checks of that step. Any failure throws before the folder is written, so the saved order stays
// as it was and the same step can be tried again.
void acceptApproval(const StepContext& context, OrderRecord& record, std::string_view input) {
  CheckList checks(context.out);
  context.out << "Checking the approval for order " << record.orderId() << ":\n";
  const Json approval = approvalFromInput(checks, input, context.setup.settings);
  const Kind& kind = kindOf(checks, approval);
  const std::string name = stepOf(checks, kind, approval, record);
  // A reference into the record, so the assignments below change the record that is written out.
  OrderStep& step = record.step(name);
  requirePending(checks, step, name);
  // Read once, so the time tested against the challenge window is the time recorded as acceptedAt.
  const std::int64_t now = context.setup.now();
  if (name == "connect") {
    checkConnection(checks, approval, record, context.setup.settings);
  } else if (name == "contract") {
    checkContractProof(checks, approval, record, now);
  } else if (name == "funding") {
    checkFundingProof(checks, approval, record, now);
  } else if (name == "withdrawal") {
    checkSignedWithdrawal(checks, approval, record);
  } else {
    checkSignedPayout(checks, approval, step, record);
    // Only after checkSignedPayout has passed is the second signature added. If signing throws,
    // the write below is not reached.
    step.recorded = completePayout(context.setup, record, step, approval);
  }
  // Both fields must be set before record.text() is taken, or the saved order would lack the
  // approval.
  step.approval = approval;
  step.acceptedAt = now;
  // Written before anything is printed as recorded, so a failed write that throws does not leave a
  // false success message.
  context.folder.write(kOrderFile, record.text(context.setup));
  printRecorded(context.out, name, record, context.setup);
  printNext(context, record);
}

}  // namespace zel::rehearsal
