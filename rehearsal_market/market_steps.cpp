/*
 * Issues the requests of one order, from connect to withdrawal, for the buyer's signer to approve,
 * and prints what to do next. For an existing order, an issuing function checks that the preceding
 * approval is recorded and its own is not, resets its step, builds the request from the record's
 * documents and hands it to writeRequest. That function puts the request into the record, writes
 * both into the order folder and prints the signer instructions. The OrderRecord is the shared
 * state: it changes in memory first and reaches the disk as the last write of a step.
 */
#include "rehearsal_market/market_steps.h"

#include <ctime>
#include <filesystem>

#include "rehearsal_market/approval_checks.h"
#include "rehearsal_market/check_list.h"
#include "rehearsal_market/returned_approval.h"
#include "support/request_files.h"
#include "support/withdrawal_fixture.h"

namespace zel::rehearsal {
namespace {

// Fixed for the three payouts; only a withdrawal lets the user choose the fee.
constexpr std::uint64_t kPayoutFeeSats = 2000;
constexpr std::uint64_t kMaxWithdrawalFeeSats = 10000;
// Smallest output accepted here: it bounds a nonzero seller's part of a split and what a
// withdrawal leaves after its fee.
constexpr std::uint64_t kDustSats = 546;

// Ties a payout step to the values its spend fixture is built with. The name is the step name in
// the record, while the scenario is the fixture's own word, which differs for the split.
struct PayoutKind {
  std::string_view name;
  std::string_view scenario;
  bool disputed;
  std::string_view reason;
};

constexpr PayoutKind kPayouts[] = {
    {"release", "release", false, "The buyer confirmed that the order arrived as described."},
    {"refund", "refund", true, "The market decided the dispute: the parcel never arrived."},
    {"split", "split-refund", true,
     "The market decided the dispute: the item arrived damaged; the seller keeps a part."},
};

[[noreturn]] void refuse(const std::string& why) {
  throw ToolRefusal(why);
}

// The reference points into the constant table, so it stays valid for the whole run. An unknown
// name is a caller's mistake, hence a logic_error and not a refusal.
const PayoutKind& payoutKind(std::string_view name) {
  for (const PayoutKind& kind : kPayouts) {
    if (kind.name == name) return kind;
  }
  throw std::logic_error("no such payout");
}

// A random order id in the lowercase UUID layout (version 4).
std::string newOrderId() {
  std::array<std::uint8_t, 16> bytes{};
  randomBytes(bytes);
  // The high four bits become the version and the rest stay random: 0xff turns into 0x4f.
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0f) | 0x40);
  // The top two bits become the variant 10, so 0xff turns into 0xbf and the fourth group starts
  // with 8, 9, a or b.
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3f) | 0x80);
  const std::string hex = hexEncode(bytes);
  // The 32 hex digits are cut into groups of 8, 4, 4, 4 and 12.
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" +
         hex.substr(16, 4) + "-" + hex.substr(20);
}

void printSignerSteps(const StepContext& context, std::string_view action) {
  context.out << "In the signer: unlock, press \"Open order request from website\" and choose "
                 "this file,\n"
                 "press \"Review imported order\", compare the transfer code with the one above,\n"
                 "tick both boxes and press \""
              << action
              << "\". Then press \"Save approval file instead\"\n"
                 "(or \"Return approval to website\" and copy the link the browser opens).\n";
  context.out << "Then: " << shellWord(context.program) << " accept "
              << shellWord(context.folderName) << " <saved approval file | return link | ->\n";
}

// Writes the request file of the step and then the record; the record is written last, so a
// failed write leaves the order as it was.
void writeRequest(const StepContext& context, OrderRecord& record, std::string_view stepName,
                  const Json& request, std::string_view action) {
  OrderStep& step = record.step(stepName);
  // Stored before record.text is called below, so that the saved record contains this request.
  step.request = request;
  const Json file = test::transferFile(request, context.setup.settings);
  const std::string name = requestFileName(stepName);
  context.folder.write(name, compactText(file) + "\n");
  try {
    context.folder.write(kOrderFile, record.text(context.setup));
  } catch (...) {
    // A request file the record does not know would only be refused when returned.
    std::error_code ignored;
    // The error_code overload does not throw when the removal fails, so the exception of the
    // failed record write is the one passed on.
    std::filesystem::remove(context.folder.file(name), ignored);
    throw;
  }
  context.out << "Wrote " << context.folder.file(name).string() << "\n";
  context.out << "Transfer code (the order page shows it): " << test::transferCode(file) << "\n";
  printSignerSteps(context, action);
}

// Here step is the prerequisite and before names what the user asked for: "connect" with "contract
// request" says that the contract request comes after the connect approval.
void requireAccepted(const OrderRecord& record, std::string_view step, std::string_view before) {
  if (!record.step(step).accepted()) {
    refuse("The " + std::string(before) + " comes after the " + std::string(step) +
           " approval has been accepted (see the status step)");
  }
}

// Only an accepted approval closes a step. A request that was issued but not yet approved can be
// issued again, which replaces it.
void requireOpen(const OrderRecord& record, std::string_view step) {
  if (record.step(step).accepted()) {
    refuse("The " + std::string(step) + " approval of this order is already recorded");
  }
}

// A fresh step, issued now.
OrderStep& restart(const StepContext& context, OrderRecord& record, std::string_view step) {
  OrderStep& fresh = record.step(step);
  // Clears the request, approval and times of an earlier issue together, so nothing old can be
  // mixed with the new request.
  fresh = OrderStep{};
  fresh.issuedAt = context.setup.now();
  return fresh;
}

// Finds the first output with the role "buyer"; amounts are decimal strings in the request.
// Without such an output the result is 0, which issueWithdrawal then refuses as too small for any
// fee.
std::uint64_t buyerPayoutSats(const Json& spendRequest) {
  for (const Json& output : spendRequest.at("transaction").at("outputs")) {
    if (output.at("role") == "buyer") return std::stoull(output.at("sats").get<std::string>());
  }
  return 0;
}

}  // namespace

// The payouts share the number 4, yet their files do not collide because the step name follows:
// "4-refund-request.json" beside "4-split-request.json".
std::string requestFileName(std::string_view step) {
  static constexpr std::pair<std::string_view, std::string_view> kNumbers[] = {
      {"connect", "1"}, {"contract", "2"}, {"funding", "3"},   {"release", "4"},
      {"refund", "4"},  {"split", "4"},    {"withdrawal", "5"}};
  for (const auto& [name, number] : kNumbers) {
    if (name == step) return std::string(number) + "-" + std::string(step) + "-request.json";
  }
  throw std::logic_error("no such step");
}

// Drops the milliseconds and the date: 50709999 becomes 50709 seconds, printed as "14:05:09 UTC".
std::string clockText(std::int64_t milliseconds) {
  const std::time_t seconds = static_cast<std::time_t>(milliseconds / 1000);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%H:%M:%S UTC", &utc);
  return text;
}

// An empty word is quoted too, since a bare one would vanish from the command line.
std::string shellWord(std::string_view word) {
  const bool plain = !word.empty() && word.find_first_not_of(
                                          "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                          "0123456789-_./=:@+,") == std::string_view::npos;
  if (plain) return std::string(word);
  std::string quoted = "'";
  // A single quote cannot stand inside single quotes, so it closes them, adds an escaped quote and
  // opens them again: it's becomes 'it'\''s'.
  for (const char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// The new record lives only in this function until writeRequest saves it, so a throw before that
// leaves no order behind.
void startOrder(const StepContext& context, std::string_view enrollmentInput) {
  CheckList checks(context.out);
  context.out << "Checking the enrollment:\n";
  Json enrollment;
  try {
    enrollment = parseJson(trimmed(enrollmentInput));
  } catch (const std::exception&) {
    checks.fail("enrollment", "not JSON text (copy it with \"Copy public result\")");
  }
  checkEnrollment(checks, enrollment, context.setup.settings);
  OrderRecord record(newOrderId(), enrollment);
  // The connect request carries this hash together with the order id, so the documents are built
  // once before the step is issued.
  const std::string preflightHash =
      record.documents(context.setup).preflight().at("preflightHash").get<std::string>();
  restart(context, record, "connect");
  context.out << "New order " << record.orderId() << " for the buyer key "
              << shortKey(record.buyerKey()) << ".\n";
  writeRequest(context, record, "connect",
               test::connectRequest(context.setup.settings, record.orderId(), preflightHash),
               "Connect signer for this order");
}

void issueContract(const StepContext& context, OrderRecord& record) {
  requireAccepted(record, "connect", "contract request");
  requireOpen(record, "contract");
  // Restarted before the documents are built, so they come from a record that already holds the
  // new issue time.
  const OrderStep& step = restart(context, record, "contract");
  const test::SpendFixture market = record.documents(context.setup);
  // The deposit is the price plus the fee reserve. The 900000 are milliseconds: a request issued
  // at 14:05:09 is shown as valid until 14:20:09.
  context.out << "Contract " << market.contractHash() << ": " << market.sellerPriceSats
              << " sats to the seller, " << market.buyerFeeReserveSats
              << " sats fee reserve, deposit "
              << market.sellerPriceSats + market.buyerFeeReserveSats
              << " sats.\nThe request is valid until " << clockText(step.issuedAt + 900000)
              << " (15 minutes).\n";
  writeRequest(context, record, "contract", market.request("buyer"), "Approve agreement");
}

void issueFunding(const StepContext& context, OrderRecord& record) {
  requireAccepted(record, "contract", "funding request");
  requireOpen(record, "funding");
  const OrderStep& step = restart(context, record, "funding");
  const test::SpendFixture market = record.documents(context.setup);
  // The address, as the order page shows it, is what the buyer compares with the signer.
  const std::string script = market.contract().at("scriptPubKey").get<std::string>();
  // The script starts with the witness version and the length of the program; subspan(2) below
  // skips these two bytes, because the address encodes the version separately.
  const auto program = hexDecode(script);
  context.out << "Deposit terms " << market.fundingTermsHash() << " for the escrow address\n  "
              << test::segwitAddress("bc", 0, ByteView(*program).subspan(2))
              << " (output script " << script << ").\nThe request is valid until "
              << clockText(step.issuedAt + 900000) << " (15 minutes).\n";
  writeRequest(context, record, "funding", market.fundingRequest("buyer"),
               "Authorize deposit terms");
}

// Needs the funding approval, but does not look at the other payouts, so a release already
// approved does not stop a refund. The seller's amount counts only for a split and is ignored
// otherwise.
void issuePayout(const StepContext& context, OrderRecord& record, std::string_view kind,
                 std::uint64_t sellerAwardSats) {
  const PayoutKind& payout = payoutKind(kind);
  requireAccepted(record, "funding", std::string(kind) + " request");
  requireOpen(record, kind);
  test::SpendFixture market = record.documents(context.setup);
  if (payout.scenario == "split-refund") {
    // With a price of 100000 sats, 0 and 546 pass, while 545 and 100001 are refused. Zero gives
    // the seller nothing and so needs no output above the dust limit.
    const bool dust = sellerAwardSats > 0 && sellerAwardSats < kDustSats;
    if (dust || sellerAwardSats > market.sellerPriceSats) {
      refuse("The seller's part of a split is 0, or from 546 up to the price of " +
             std::to_string(market.sellerPriceSats) + " sats");
    }
    market.sellerAwardSats = sellerAwardSats;
  }
  // The fixture is completed before its payouts are printed and its request is built, so both use
  // the same scenario and fee.
  market.scenario = std::string(payout.scenario);
  market.disputed = payout.disputed;
  market.reason = std::string(payout.reason);
  market.networkFeeSats = kPayoutFeeSats;
  // Comes after the refusals, so a bad amount leaves an earlier request of this kind in the
  // record.
  restart(context, record, kind);
  context.out << "Payout (" << payout.scenario << (payout.disputed ? ", disputed" : "")
              << "): buyer " << market.buyerPayout() << " sats, seller " << market.sellerPayout()
              << " sats, network fee " << kPayoutFeeSats << " sats.\n";
  writeRequest(context, record, kind, market.build().request, "Sign exact payout");
}

// Spends the buyer's output of an accepted refund; an accepted split does not open this step.
void issueWithdrawal(const StepContext& context, OrderRecord& record, std::string_view address,
                     std::uint64_t feeSats) {
  requireAccepted(record, "refund", "withdrawal request");
  requireOpen(record, "withdrawal");
  const auto script = test::segwitScriptOf(address);
  if (!script) {
    refuse("\"" + std::string(address) +
           "\" is not a lowercase bc1q address (bech32, witness version 0), the only kind a "
           "withdrawal may pay");
  }
  const auto buyer = PublicKey::parseHex(record.buyerKey());
  // The prefix 0014 is witness version 0 and a push of 20 bytes, so this is the script paying
  // directly to the buyer's key hash.
  if (*script == "0014" + hexEncode(hash160(buyer->bytes()))) {
    refuse("That address is the buyer's own signer key; give an address of your wallet");
  }
  // Refers into the record and is still used after the restart below, which resets only the
  // withdrawal step.
  const Json& refund = record.step("refund").request;
  const std::uint64_t amount = buyerPayoutSats(refund);
  // The cap is tested first, so the sum with the dust limit cannot overflow, and passing all three
  // keeps amount - feeSats from going below zero. With a fee of 2000, an amount of 2546 passes and
  // 2545 is refused.
  if (feeSats == 0 || feeSats > kMaxWithdrawalFeeSats || amount < feeSats + kDustSats) {
    refuse("The withdrawal fee is 1 to 10000 sats and must leave at least 546 of the " +
           std::to_string(amount) + " sats");
  }
  const Json withdrawal = test::withdrawalOf(refund, *buyer, context.setup.settings,
                                             {std::string(address), *script, feeSats});
  restart(context, record, "withdrawal");
  context.out << "Withdrawal of the refund output (" << amount << " sats) to " << address << ": "
              << amount - feeSats << " sats after a fee of " << feeSats << " sats.\n";
  writeRequest(context, record, "withdrawal", test::orderWithdrawalRequest(refund, withdrawal),
               "Sign withdrawal to my wallet");
}

void printStatus(const StepContext& context, const OrderRecord& record) {
  context.out << "Order " << record.orderId() << ", buyer key " << shortKey(record.buyerKey())
              << ", market " << context.setup.settings.marketOrigin << "\n";
  for (const std::string_view name : kStepNames) {
    const OrderStep& step = record.step(name);
    context.out << "  " << name << ": ";
    // Tested before issued(), because an accepted step still holds its request and would otherwise
    // show as waiting.
    if (step.accepted()) {
      context.out << "approved, recorded at " << clockText(step.acceptedAt) << "\n";
    } else if (step.issued()) {
      context.out << "request issued at " << clockText(step.issuedAt) << " ("
                  << requestFileName(name) << "), waiting for the approval\n";
    } else {
      context.out << "not issued\n";
    }
  }
  printNext(context, record);
}

// Finds the first early step without an approval, then looks at the withdrawal before the refund:
// a withdrawal requires an accepted refund, so the reverse order would hide it.
void printNext(const StepContext& context, const OrderRecord& record) {
  const std::string tool = shellWord(context.program) + " ";
  const std::string folder = " " + shellWord(context.folderName);
  // Writes no line end, so each branch can add its own arguments after the folder.
  const auto next = [&](const std::string& step) {
    context.out << "Next: " << tool << step << folder;
  };
  if (!record.step("connect").accepted()) {
    next("accept");
    context.out << " <connect approval>\n";
  } else if (!record.step("contract").accepted()) {
    next("contract");
    context.out << "\n";
  } else if (!record.step("funding").accepted()) {
    next("funding");
    context.out << "\n";
  } else if (record.step("withdrawal").accepted()) {
    // The refund has left the escrow for the buyer's wallet: the signer is asked for nothing
    // more in this order.
    context.out << "This order is finished: its refund is withdrawn to your wallet.\n"
                << "A second order: " << tool << "connect <a new order folder> -\n";
  } else if (record.step("withdrawal").issued()) {
    next("accept");
    context.out << " <withdrawal approval>\n";
  } else if (record.step("refund").accepted()) {
    next("withdraw");
    context.out << " <bc1q address of your wallet> [fee sats]\n";
  } else {
    // Also reached after an approved release or split, since only a refund leads on to a
    // withdrawal.
    context.out << "Next: any payout: " << tool << "release|refund" << folder << ", or " << tool
                << "split" << folder << " <seller's sats>\n";
  }
}

}  // namespace zel::rehearsal
