/*
 * Turns the text of a transfer into a checked order request, offers its details for display, and
 * on approval has the session sign it. parse() opens the envelope, finds the request's kind in a
 * table, and uses that row's paths to pull out the contract and the funding terms hash. validate()
 * then sends the request to the parser for its document; it runs once in parse() and again at the
 * start of approve(), since the session or the time may have changed in between. The object keeps
 * only the parsed JSON and the kind, while the key stays in the session. The display methods read
 * that same JSON, so what is shown and what is signed have one source.
 */
#include "zel_escrow_rehearsal/session/production_transfer.h"

#include <array>
#include <initializer_list>
#include <span>
#include <utility>
#include <vector>

#include "zel_escrow_rehearsal/documents/production_contract.h"
#include "zel_escrow_rehearsal/documents/production_funding.h"
#include "zel_escrow_rehearsal/session/production_identity_session.h"
#include "zel_escrow_rehearsal/documents/production_spend.h"
#include "zel_escrow_rehearsal/documents/production_withdrawal.h"
#include "zel_market_escrow_lab/failures.h"

namespace zel {
namespace {

using Names = std::vector<std::string_view>;

// One row per request kind. The two Names members are paths to walk from the request, not values:
// {"bundle", "contract"} means request.bundle.contract. A new kind needs a row here and a branch
// in both validate() and approve().
struct KindEntry {
  std::string_view schema;
  TransferKind kind;
  std::string_view name;
  std::string_view action;
  Names contract;          // empty: no contract (connect)
  Names fundingTermsHash;  // empty: none
};

// Matched in this order; the first tag that equals the request's schema decides the kind.
const std::array<KindEntry, 6>& kinds() {
  // Built once on first use and kept for the life of the process, so references and pointers to
  // its rows, as handed out by entryOf() and held in parse(), stay valid.
  static const std::array<KindEntry, 6> table{{
      {kConnectSchema, TransferKind::connect, "connect", "Connect signer for this order", {}, {}},
      {"zel-production-contract-request-v1",
       TransferKind::contract,
       "contract",
       "Approve agreement",
       {"contract"},
       {}},
      {"zel-production-funding-request-v1",
       TransferKind::funding,
       "funding",
       "Authorize deposit terms",
       {"bundle", "contract"},
       {"terms", "fundingTermsHash"}},
      {kResolutionRequestSchema,
       TransferKind::resolution,
       "resolution",
       "Approve dispute decision",
       {"payoutRequest", "authorization", "bundle", "contract"},
       {"payoutRequest", "authorization", "terms", "fundingTermsHash"}},
      {kOrderWithdrawalRequestSchema,
       TransferKind::withdrawal,
       "withdrawal",
       "Sign withdrawal to my wallet",
       {"payoutRequest", "authorization", "bundle", "contract"},
       {"payoutRequest", "authorization", "terms", "fundingTermsHash"}},
      {"zel-production-spend-request-v1",
       TransferKind::spend,
       "spend",
       "Sign exact payout",
       {"authorization", "bundle", "contract"},
       {"authorization", "terms", "fundingTermsHash"}},
  }};
  return table;
}

const KindEntry& entryOf(TransferKind kind) {
  for (const KindEntry& entry : kinds()) {
    if (entry.kind == kind) return entry;
  }
  // Reached only by a kind that has no row in the table.
  throw StateFailure(std::string(kUnsupportedRequest));
}

[[noreturn]] void notAnObject() {
  throw TypeFailure("Expected a JSON object.");
}

[[noreturn]] void notAText() {
  throw TypeFailure("Expected a JSON text.");
}

using Path = std::span<const std::string_view>;
using NameList = std::initializer_list<std::string_view>;

// The span points into the caller's braced list, which lives only until the end of the full
// expression. Use the result within the same call; storing it in a variable would leave it
// dangling.
Path pathOf(NameList names) {
  return Path(names.begin(), names.size());
}

// Walks the named members; a step that is missing or leaves a non-object is a type failure,
// never a reader exception.
const Json& follow(const Json& from, Path path) {
  // A pointer, because it must move from member to member. The result refers into `from` without
  // copying, so `from` has to outlive it.
  const Json* at = &from;
  for (const std::string_view name : path) {
    // Checked before each step, so the final value may have any type and the callers below test it
    // themselves. An empty path gives back `from` unchecked.
    if (!at->is_object()) notAnObject();
    at = checks::find(*at, name);
    if (at == nullptr) throw TypeFailure("Missing JSON member.");
  }
  return *at;
}

const Json& objectAt(const Json& from, Path path) {
  const Json& value = follow(from, path);
  if (!value.is_object()) notAnObject();
  return value;
}

const Json& objectAt(const Json& from, NameList names) {
  return objectAt(from, pathOf(names));
}

const std::string& textAt(const Json& from, Path path) {
  const Json& value = follow(from, path);
  if (!value.is_string()) notAText();
  // Refers to the string stored inside the JSON; it is valid only while that JSON exists and is
  // not changed.
  return value.get_ref<const std::string&>();
}

const std::string& textAt(const Json& from, NameList names) {
  return textAt(from, pathOf(names));
}

// An amount the document's checks have read already; one that is not a text is a type failure.
std::uint64_t satsAt(const Json& from, NameList names, std::string_view failure) {
  // The type is tested before the amount is read, so a bare number such as 5 is a TypeFailure,
  // while a text goes on to checks::sats with the caller's own failure wording.
  const Json& value = follow(from, pathOf(names));
  if (!value.is_string()) notAText();
  return checks::sats(value, failure);
}

// The member when present, null otherwise; only for comparisons that refuse anything else.
const Json& memberOrNull(const Json& object, std::string_view name) {
  // Static so that a reference to it can be returned. A missing member and an explicit null look
  // alike to the caller, so this cannot be used to prove that a member is present.
  static const Json none;
  const Json* found = checks::find(object, name);
  return found != nullptr ? *found : none;
}

// The match is exact and case-sensitive; "market" is not a participant.
bool participant(std::string_view role) {
  return role == "buyer" || role == "seller";
}

// The envelope names this build and an identity is unlocked.
bool forThisSigner(const Json& envelope, const ProductionIdentitySession& session,
                   const BuildSettings& settings) {
  // Recovery is not looked at here, so a request can be reviewed with an unlocked but unverified
  // identity; the session's signing guard is what refuses it later.
  return checks::textEquals(memberOrNull(envelope, "origin"), settings.marketOrigin) &&
         checks::textEquals(memberOrNull(envelope, "role"), settings.role) &&
         session.publicKey().has_value();
}

}  // namespace

// Stores what it is given without checking it. parse() calls validate() before returning the
// object.
ProductionTransfer::ProductionTransfer(Json envelope, Json request, Json contract,
                                       std::optional<std::string> fundingTermsHash,
                                       TransferKind kind)
    : envelope_(std::move(envelope)),
      request_(std::move(request)),
      contract_(std::move(contract)),
      fundingTermsHash_(std::move(fundingTermsHash)),
      kind_(kind) {}

ProductionTransfer ProductionTransfer::parse(std::string_view text,
                                             const ProductionIdentitySession& session,
                                             std::int64_t now) {
  const BuildSettings& settings = session.settings();
  // Measured before parsing, so oversized text never reaches the JSON reader. The unit is UTF-16
  // code units, not bytes: an emoji outside the basic plane counts as 2, though it takes 4 bytes
  // in UTF-8.
  if (utf16Length(text) > kTransferMaxLength) checks::fail(kRequestTooLarge);
  Json envelope = parseJson(text);
  if (!envelope.is_object()) notAnObject();
  ProductionContractReview::exact(envelope, {"schema", "origin", "role", "request"});
  checks::require(checks::textEquals(checks::find(envelope, "schema"), kTransferSchema) &&
                      forThisSigner(envelope, session, settings),
                  kWrongOriginOrSigner);
  // A copy, because both are kept: code() digests the whole envelope, and the other methods work
  // on the request alone.
  Json request = objectAt(envelope, {"request"});

  const Json& schema = memberOrNull(request, "schema");
  const KindEntry* entry = nullptr;
  for (const KindEntry& candidate : kinds()) {
    if (checks::textEquals(schema, candidate.schema)) {
      entry = &candidate;
      break;
    }
  }
  // A request without a schema ends here too: it reads as null, which equals no tag in the table.
  if (entry == nullptr) checks::fail(kOnlyPublicOrderRequests);

  Json contract = Json::object();
  // Connect has no contract path and keeps the empty object, so contractHash() and amounts() throw
  // a TypeFailure for that kind.
  if (entry->contract.size() != 0) contract = objectAt(request, entry->contract);
  std::optional<std::string> fundingTermsHash;
  // Stays unset for connect and contract. The other four rows have a path, which is what allows
  // the later code to dereference the hash without testing it. For a withdrawal it is
  // request.payoutRequest.authorization.terms.fundingTermsHash.
  if (entry->fundingTermsHash.size() != 0) {
    fundingTermsHash = textAt(request, entry->fundingTermsHash);
  }

  ProductionTransfer transfer(std::move(envelope), std::move(request), std::move(contract),
                              std::move(fundingTermsHash), entry->kind);
  transfer.validate(session, now);
  return transfer;
}

// The reviews built by the document parsers are thrown away; only whether they throw matters.
// Nothing is stored, so a passing result holds only for this session state and this `now`.
void ProductionTransfer::validate(const ProductionIdentitySession& session,
                                  std::int64_t now) const {
  const BuildSettings& settings = session.settings();
  // parse() has just made the same test under another message, so this refusal tells of a change
  // since then, such as a lock between review and approval.
  checks::require(forThisSigner(envelope_, session, settings), kSignerChanged);
  // The dereference relies on the check above, which has shown that a public key is present.
  const std::string publicKey = *session.publicKey();

  // These two leave before contractHash() is read: connect has no contract to read it from, and a
  // withdrawal has two documents to check in its own way.
  if (kind_ == TransferKind::connect) return validateConnect(settings);
  if (kind_ == TransferKind::withdrawal) return validateWithdrawal(settings, publicKey);

  const std::string& hash = contractHash();
  if (kind_ == TransferKind::contract) {
    ProductionContractReview::parse(settings, encoded(), hash, settings.marketPublicKey, now,
                                    publicKey, settings.role);
  } else if (kind_ == TransferKind::funding) {
    ProductionFundingReview::parse(settings, encoded(), hash, *fundingTermsHash_,
                                   settings.marketPublicKey, now, publicKey, settings.role);
  } else if (kind_ == TransferKind::resolution) {
    // This signer never reviews a dispute decision.
    checks::fail(kMediatorRequired);
  } else if (kind_ == TransferKind::spend) {
    ProductionSpendReview::parse(settings, encoded(), hash, *fundingTermsHash_,
                                 settings.marketPublicKey, textAt(request_, {"requestHash"}),
                                 publicKey, settings.role);
  } else {
    throw StateFailure(std::string(kUnsupportedRequest));
  }
}

void ProductionTransfer::validateConnect(const BuildSettings& settings) const {
  ProductionContractReview::exact(
      request_, {"schema", "origin", "role", "orderId", "expectedPreflightHash", "sellerId"});
  // All the rules share one refusal. The exceptions are orderId and expectedPreflightHash: if
  // either is missing or not a text, textAt throws a TypeFailure before the rule is tested.
  const auto need = [](bool condition) { checks::require(condition, kInvalidSignerConnection); };
  need(checks::textEquals(memberOrNull(request_, "origin"), settings.marketOrigin));
  need(checks::textEquals(memberOrNull(request_, "role"), settings.role));
  // The role already equals the build's own, so this turns away a build whose role is neither
  // buyer nor seller.
  need(participant(settings.role));
  need(checks::isOrderId(textAt(request_, {"orderId"})));
  need(checks::isHashText(textAt(request_, {"expectedPreflightHash"})));
  // A connect request must not name a seller. A missing sellerId would pass this line as well,
  // which is why the member is also in the list given to exact() above.
  need(memberOrNull(request_, "sellerId").is_null());
}

// Checks two documents and the link between them: first the payout, then that the withdrawal
// refers to that same payout, and last the withdrawal itself.
void ProductionTransfer::validateWithdrawal(const BuildSettings& settings,
                                            const std::string& publicKey) const {
  ProductionContractReview::exact(request_, {"schema", "payoutRequest", "withdrawal"});
  checks::require(participant(settings.role), kParticipantRequired);
  const Json& payout = objectAt(request_, {"payoutRequest"});
  const Json& withdrawal = objectAt(request_, {"withdrawal"});

  const Json& keys = objectAt(contract_, {"keys"});
  // The contract must list the unlocked key under this build's role; a buyer's build compares it
  // with keys.buyer. Another identity, or a contract made for another key, stops here.
  checks::require(checks::textEquals(memberOrNull(keys, settings.role), publicKey),
                  kParticipantKeyChanged);

  // A disputed payout was signed by the market, so it is checked in the market's name.
  const Json& disputed = memberOrNull(objectAt(payout, {"decision"}), "disputed");
  // Only a true boolean selects the market. With disputed true, the payout is checked against
  // keys.market; with false, a missing member or the text "true", it is checked against the key of
  // this build's role.
  const std::string payoutRole =
      disputed.is_boolean() && disputed.get<bool>() ? "market" : settings.role;
  ProductionSpendReview::parse(settings, compactText(payout), contractHash(), *fundingTermsHash_,
                               settings.marketPublicKey, textAt(payout, {"requestHash"}),
                               textAt(keys, {payoutRole}), payoutRole);

  // The withdrawal must spend exactly the payout just checked.
  const Json& transaction = memberOrNull(payout, "transaction");
  // The string test matters because two missing members both read as null, and null equals null.
  // Without it, a withdrawal and a payout that both lack a txid would count as matching.
  const auto same = [](const Json& a, const Json& b) { return a.is_string() && a == b; };
  checks::require(
      same(memberOrNull(withdrawal, "parentHex"), memberOrNull(transaction, "unsignedHex")) &&
          same(memberOrNull(memberOrNull(withdrawal, "parent"), "txid"),
               memberOrNull(transaction, "txid")),
      kWithdrawalPayoutChanged);

  // Here the key is the unlocked one, even when the payout above was checked in the market's name,
  // since this is the document the participant signs.
  ProductionWithdrawalReview::parse(
      settings, compactText(withdrawal), textAt(withdrawal, {"destination"}),
      textAt(withdrawal, {"requestHash"}), textAt(withdrawal, {"feeSats"}), publicKey);
}

// Calling this counts as the person's consent: the signing calls below pass `true` for confirmed,
// so it must be called only after they have agreed. The session then parses the same text again
// before it uses the key.
Json ProductionTransfer::approve(const ProductionIdentitySession& session, std::int64_t now) const {
  // A closed challenge window, a lock or another identity since the review stops here.
  validate(session, now);

  if (kind_ == TransferKind::withdrawal) {
    const Json& w = objectAt(request_, {"withdrawal"});
    const std::string& requestHash = textAt(w, {"requestHash"});
    Json result = session.signWithdrawal(compactText(w), true, textAt(w, {"destination"}),
                                         requestHash, textAt(w, {"feeSats"}));
    // A withdrawal result is wrapped with its order and request hash, whereas contract, funding
    // and spend return the session's result as it is.
    Json approval = Json::object();
    approval["schema"] = kOrderWithdrawalSignedSchema;
    approval["orderId"] = orderId();
    approval["requestHash"] = requestHash;
    approval["result"] = std::move(result);
    return approval;
  }
  if (kind_ == TransferKind::connect) {
    // No request is signed for a connection; the reply carries the session's enrollment. It is
    // fetched first, so a refusal there ends the call before a reply is begun.
    Json enrollment = session.enrollment();
    Json approval = Json::object();
    approval["schema"] = kSelectionSchema;
    approval["orderId"] = orderId();
    // On a const JSON object, operator[] requires the member to exist. validateConnect has already
    // read it as a text, so it does.
    approval["expectedPreflightHash"] = request_["expectedPreflightHash"];
    approval["enrollment"] = std::move(enrollment);
    return approval;
  }

  const std::string& hash = contractHash();
  if (kind_ == TransferKind::contract) return session.signReview(encoded(), true, hash, now);
  if (kind_ == TransferKind::funding) {
    return session.signFunding(encoded(), true, hash, *fundingTermsHash_, now);
  }
  // validate() refuses this kind, so the branch is a second barrier. signResolution does not
  // return, and control cannot fall through to the spend case.
  if (kind_ == TransferKind::resolution) {
    session.signResolution(encoded(), hash, textAt(request_, {"decisionHash"}), *fundingTermsHash_,
                           now);
  }
  if (kind_ == TransferKind::spend) {
    return session.signSpend(encoded(), true, hash, *fundingTermsHash_,
                             textAt(request_, {"requestHash"}));
  }
  throw StateFailure(std::string(kUnsupportedRequest));
}

const std::string& ProductionTransfer::contractHash() const {
  return textAt(contract_, {"contractHash"});
}

// A spend request is the payout itself; a resolution or withdrawal request carries one.
const Json& ProductionTransfer::payoutRequest() const {
  // Connect, contract and funding requests carry no payout, so for them the lookup below throws a
  // TypeFailure, and payout() fails with it.
  if (kind_ == TransferKind::spend) return request_;
  return objectAt(request_, {"payoutRequest"});
}

// The three figures are reported as the contract states them; none is worked out from the others.
// A wrong amount is refused with the contract's mismatch text.
TransferAmounts ProductionTransfer::amounts() const {
  TransferAmounts amounts;
  amounts.price = satsAt(contract_, {"sellerPriceSats"}, kContractMismatch);
  amounts.feeReserve = satsAt(contract_, {"buyerFeeReserveSats"}, kContractMismatch);
  amounts.deposit = satsAt(contract_, {"totalDepositSats"}, kContractMismatch);
  return amounts;
}

TransferPayout ProductionTransfer::payout() const {
  const Json& request = payoutRequest();
  TransferPayout payout;
  payout.scenario = textAt(request, {"decision", "scenario"});
  payout.reason = textAt(request, {"decision", "reason"});
  payout.networkFee = satsAt(request, {"decision", "networkFeeSats"}, kPayoutMismatch);
  const Json& outputs = follow(request, pathOf({"transaction", "outputs"}));
  // Iterating a JSON object would walk its values and iterating null would yield nothing, so
  // without this test a malformed payout could be shown as a list or as empty.
  if (!outputs.is_array()) throw TypeFailure("Expected a JSON array.");
  for (const Json& output : outputs) {
    payout.outputs.push_back({textAt(output, {"role"}), satsAt(output, {"sats"}, kPayoutMismatch)});
  }
  return payout;
}

// Works only for the withdrawal kind; the others have no such member and end in a TypeFailure.
TransferWithdrawal ProductionTransfer::withdrawal() const {
  const Json& withdrawal = objectAt(request_, {"withdrawal"});
  TransferWithdrawal out;
  out.destination = textAt(withdrawal, {"destination"});
  // The amount received is the stated output, not a subtraction made here, and the fee is read
  // separately.
  out.receive = satsAt(withdrawal, {"outputSats"}, kWithdrawalMismatch);
  out.fee = satsAt(withdrawal, {"feeSats"}, kWithdrawalMismatch);
  return out;
}

// Meant for reading. The text that is checked and signed comes from encoded().
std::string ProductionTransfer::requestJson() const {
  return displayText(request_);
}

std::string ProductionTransfer::orderId() const {
  // A connect request holds the order id at its top level; the other kinds have it inside the
  // contract, under preflight.
  if (kind_ == TransferKind::connect) return textAt(request_, {"orderId"});
  return textAt(contract_, {"preflight", "orderId"});
}

// A connect request has no contract snapshot, so it gets a fixed title, and terms() does likewise.
std::string ProductionTransfer::title() const {
  if (kind_ == TransferKind::connect) return std::string(kConnectTitle);
  return textAt(contract_, {"snapshot", "title"});
}

std::string ProductionTransfer::terms() const {
  if (kind_ == TransferKind::connect) return std::string(kConnectTerms);
  return textAt(contract_, {"snapshot", "terms"});
}

std::string ProductionTransfer::kind() const {
  return std::string(entryOf(kind_).name);
}

std::string ProductionTransfer::action() const {
  return std::string(entryOf(kind_).action);
}

// A short code for comparing by eye: the first 16 characters of the digest in groups of four, so
// 0123456789abcdef... becomes "0123 4567 89ab cdef". It covers the whole envelope, so a different
// origin or role changes it as well.
std::string ProductionTransfer::code() const {
  const std::string hash = digest(envelope_);
  return hash.substr(0, 4) + " " + hash.substr(4, 4) + " " + hash.substr(8, 4) + " " +
         hash.substr(12, 4);
}

// Written from the parsed request rather than cut from the received text. validate() and approve()
// both use it, so the session signs from the same text that was checked.
std::string ProductionTransfer::encoded() const {
  return compactText(request_);
}

}  // namespace zel
