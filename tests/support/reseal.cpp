/*
 * Brings the hashes, scripts and fixture signatures of a request back in line after part of it was
 * changed. Each public function builds a Sealer over the pinned paths and works from the innermost
 * part outwards, because every outer hash covers the inner ones. Spend requests reuse the funding
 * steps for their authorization, and a transfer file picks the function by schema after rewriting
 * the pins relative to the inner request. The returned hashes are the computed ones, even where a
 * pin kept the old value in the document.
 */
#include "support/reseal.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>
#include <vector>

#include "support/market_fixture.h"
#include "zel_market_escrow_lab/crypto.h"
#include "zel_market_escrow_lab/transaction.h"

namespace zel::test {
namespace {

// The order matters: order keys are handed to the witness script in this sequence.
constexpr std::array<const char*, 3> kRoles{"buyer", "seller", "market"};

// One document being resealed: where it sits and which paths must stay as they are.
class Sealer {
 public:
  explicit Sealer(const Pins& pins) : pins_(pins) {}

  // Sets object[name] when the object holds that member and nothing at or below its path is
  // pinned.
  void put(Json& object, const std::string& path, const char* name, Json value) const {
    // An absent member is not created, so a removed hash stays removed.
    if (!object.is_object() || !object.contains(name)) return;
    const std::string at = path + "/" + name;
    for (const std::string& pin : pins_) {
      // A pin below the member blocks it too: with "/contract/orderKeys/buyer" pinned, writing the
      // whole of orderKeys would undo the change. The added slash keeps names that merely start
      // alike apart. A pin on a parent does not block its members.
      if (pin == at || pin.rfind(at + "/", 0) == 0) return;
    }
    object[name] = std::move(value);
  }

  // The members the website derives from the keys and the preflight hash (through the order
  // key tweak): order keys, escrow scripts and payout scripts.
  void derived(Json& contract, const std::string& path) const {
    // Derived from the contract as it stands, so the preflight hash must already be renewed.
    put(contract, path, "orderKeys", MarketFixture::orderKeysOf(contract));
    std::vector<std::string> orderKeys;
    // Read back from the contract instead of reusing the computed keys, so that a pinned, altered
    // order key carries through into the script.
    const Json& keys = contract.value("orderKeys", Json());
    for (const char* role : kRoles) {
      const Json key = keys.is_object() ? keys.value(role, Json()) : Json();
      // A missing or non-string key becomes an empty string, which keeps the other keys in their
      // positions.
      orderKeys.push_back(key.is_string() ? key.get<std::string>() : std::string());
    }
    const std::string script = MarketFixture::witnessScriptOf(orderKeys);
    put(contract, path, "witnessScript", script);
    // The script is read back as well: if witnessScript is pinned, scriptPubKey follows the pinned
    // text and not the computed one.
    const Json& written = contract.value("witnessScript", Json());
    put(contract, path, "scriptPubKey",
        MarketFixture::scriptPubKeyOf(written.is_string() ? written.get<std::string>() : ""));
    put(contract, path, "payoutScripts",
        MarketFixture::payoutScriptsOf(contract.value("keys", Json())));
  }

  // The digest of the object without its own hash member, stored in that member.
  std::string selfHash(Json& object, const std::string& path, const char* name) const {
    // Returns the computed digest even if the member is pinned or absent, and an empty string if
    // the value is no object.
    if (!object.is_object()) return {};
    Json body = object;
    body.erase(name);
    const std::string hash = digest(body);
    put(object, path, name, hash);
    return hash;
  }

  // Contract: snapshotHash, preflightHash, contractHash. Gives the contract's true hash.
  std::string contract(Json& contract, const std::string& path) const {
    if (!contract.is_object()) return {};
    if (contract.contains("preflight")) {
      Json& preflight = contract["preflight"];
      const std::string at = path + "/preflight";
      if (contract.contains("snapshot"))
        put(preflight, at, "snapshotHash", digest(contract["snapshot"]));
      selfHash(preflight, at, "preflightHash");
    }
    // Runs between the two hashes: it needs the new preflightHash, and contractHash covers the
    // scripts it writes.
    derived(contract, path);
    return selfHash(contract, path, "contractHash");
  }

  // A proof's challenge reference and its signature by the fixture key of the role.
  void proof(Json& proof, const std::string& path, const char* role,
             const std::string& contractHash, const std::string* termsHash) const {
    // A null termsHash marks a contract proof; otherwise the proof is a funding proof, which also
    // refers to the terms and signs a different message.
    if (!proof.is_object() || !proof.contains("challenge")) return;
    Json& challenge = proof["challenge"];
    put(challenge, path + "/challenge", "contractHash", contractHash);
    if (termsHash) put(challenge, path + "/challenge", "fundingTermsHash", *termsHash);
    if (!challenge.is_object()) return;
    // Built after the references are updated, from the challenge as it now reads. A pinned
    // reference is therefore signed with its altered value.
    const Hash32 message = termsHash ? MarketFixture::fundingMessage(challenge)
                                     : MarketFixture::contractMessage(challenge);
    put(proof, path, "signature", base64Encode(fixtureKey(role).signDigest(message)));
  }

  // Bundle and terms of a funding request or authorization. Gives the terms' true hash.
  std::string funding(Json& bundle, Json& terms, const std::string& bundlePath,
                      const std::string& termsPath, std::string& contractHash) const {
    // Works along the chain of contract, proofs, receipt and terms, each step using hashes from
    // the one before. contractHash is an output and keeps the caller's value if the bundle has no
    // contract.
    if (!bundle.is_object()) return selfHash(terms, termsPath, "fundingTermsHash");
    if (bundle.contains("contract"))
      contractHash = contract(bundle["contract"], bundlePath + "/contract");
    Json hashes = Json::object();
    if (bundle.contains("proofs") && bundle["proofs"].is_object()) {
      Json& proofs = bundle["proofs"];
      for (const char* role : kRoles) {
        if (!proofs.contains(role)) continue;
        proof(proofs[role], bundlePath + "/proofs/" + role, role, contractHash, nullptr);
        // Taken after signing, since the digest covers the new signature.
        hashes[role] = digest(proofs[role]);
      }
    }
    std::string receiptHash;
    if (bundle.contains("receipt")) {
      Json& receipt = bundle["receipt"];
      const std::string at = bundlePath + "/receipt";
      put(receipt, at, "contractHash", contractHash);
      if (receipt.is_object() && receipt.contains("proofHashes")) {
        // A role without a proof gets null here, provided the receipt lists that role.
        for (const char* role : kRoles)
          put(receipt["proofHashes"], at + "/proofHashes", role, hashes.value(role, Json()));
      }
      // Done by hand instead of through selfHash because a receipt that is no object still needs a
      // digest for the terms.
      Json body = receipt;
      if (body.is_object()) body.erase("receiptHash");
      receiptHash = digest(body);
      put(receipt, at, "receiptHash", receiptHash);
    }
    put(terms, termsPath, "contractHash", contractHash);
    put(terms, termsPath, "reviewReceiptHash", receiptHash);
    // The escrow script follows the order keys, and so the preflight hash.
    if (bundle.contains("contract") && bundle["contract"].is_object()) {
      // Copies the script written in the contract, so a pinned one reaches the terms unchanged.
      put(terms, termsPath, "scriptPubKey", bundle["contract"].value("scriptPubKey", Json()));
    }
    return selfHash(terms, termsPath, "fundingTermsHash");
  }

 private:
  const Pins& pins_;
};

// Checks before indexing, since operator[] on a missing name would insert a null member into the
// document.
Json* member(Json& object, const char* name) {
  if (!object.is_object() || !object.contains(name)) return nullptr;
  return &object[name];
}

std::optional<Bytes> hexBytes(const Json& value) {
  return value.is_string() ? hexDecode(value.get<std::string>()) : std::nullopt;
}

// Does nothing if the hex is absent or cannot be decoded, so both hashes keep their old values.
void resealTransaction(const Sealer& seal, Json& transaction, const std::string& path) {
  if (!transaction.is_object() || !transaction.contains("unsignedHex")) return;
  const auto bytes = hexBytes(transaction["unsignedHex"]);
  if (!bytes) return;
  // The id is the double SHA-256 in reversed byte order, as transaction ids are usually shown;
  // transactionHash is a single SHA-256 in plain order.
  Hash32 id = sha256d(*bytes);
  std::reverse(id.begin(), id.end());
  seal.put(transaction, path, "transactionHash", hexEncode(sha256(*bytes)));
  seal.put(transaction, path, "txid", hexEncode(id));
}

}  // namespace

CopiedHashes resealContractRequest(Json& request, const Pins& pins) {
  const Sealer seal(pins);
  CopiedHashes copied;
  if (Json* contract = member(request, "contract"))
    copied.contractHash = seal.contract(*contract, "/contract");
  // Without a contract the copied hash is empty, and that empty string is what the challenge
  // receives.
  if (Json* challenge = member(request, "challenge"))
    seal.put(*challenge, "/challenge", "contractHash", copied.contractHash);
  return copied;
}

CopiedHashes resealFundingRequest(Json& request, const Pins& pins) {
  const Sealer seal(pins);
  CopiedHashes copied;
  // Takes the place of a missing bundle or terms. Being null and no object, it makes the sealing
  // steps pass over it, and nothing is added to the request.
  Json none;
  Json* bundle = member(request, "bundle");
  Json* terms = member(request, "terms");
  copied.fundingTermsHash = seal.funding(bundle ? *bundle : none, terms ? *terms : none, "/bundle",
                                         "/terms", copied.contractHash);
  if (Json* challenge = member(request, "challenge")) {
    seal.put(*challenge, "/challenge", "contractHash", copied.contractHash);
    seal.put(*challenge, "/challenge", "fundingTermsHash", copied.fundingTermsHash);
  }
  return copied;
}

CopiedHashes resealSpendRequest(Json& request, const Pins& pins) {
  const Sealer seal(pins);
  CopiedHashes copied;
  if (Json* authorization = member(request, "authorization")) {
    Json none;
    Json* bundle = member(*authorization, "bundle");
    Json* terms = member(*authorization, "terms");
    copied.fundingTermsHash =
        seal.funding(bundle ? *bundle : none, terms ? *terms : none, "/authorization/bundle",
                     "/authorization/terms", copied.contractHash);
    // These proofs need the terms hash, so they follow the funding step; authorizationHash covers
    // them and comes after.
    if (Json* proofs = member(*authorization, "proofs"); proofs && proofs->is_object()) {
      for (const char* role : kRoles) {
        if (!proofs->contains(role)) continue;
        seal.proof((*proofs)[role], std::string("/authorization/proofs/") + role, role,
                   copied.contractHash, &copied.fundingTermsHash);
      }
    }
    seal.selfHash(*authorization, "/authorization", "authorizationHash");
  }
  if (Json* transaction = member(request, "transaction"))
    resealTransaction(seal, *transaction, "/transaction");
  // Last, because it covers the authorization and the transaction. The empty path makes the
  // matching pin "/requestHash".
  copied.requestHash = seal.selfHash(request, "", "requestHash");
  return copied;
}

CopiedHashes resealWithdrawalRequest(Json& request, const Pins& pins) {
  const Sealer seal(pins);
  if (Json* parentHex = member(request, "parentHex")) {
    if (const auto bytes = hexBytes(*parentHex); bytes && request["parent"].is_object()) {
      try {
        seal.put(request["parent"], "/parent", "txid", Transaction::parse(*bytes).txid());
      } catch (const std::exception&) {
        // A parent that is no transaction has no id to follow.
      }
    }
  }
  // Only requestHash is filled for a withdrawal; the other two stay empty.
  CopiedHashes copied;
  copied.requestHash = seal.selfHash(request, "", "requestHash");
  return copied;
}

void resealTransferFile(Json& file, const Pins& pins) {
  Json* request = member(file, "request");
  if (!request || !request->is_object()) return;
  const Json schema = request->value("schema", Json());
  if (!schema.is_string()) return;
  // The request's own paths, below "/request".
  Pins inner;
  for (const std::string& pin : pins) {
    // Cutting 8 characters leaves the slash in front: "/request/contract/contractHash" becomes
    // "/contract/contractHash". Pins outside the request are dropped.
    if (pin.rfind("/request/", 0) == 0) inner.insert(pin.substr(8));
  }
  const std::string kind = schema.get<std::string>();
  // A schema matching none of these kinds leaves the file as it is.
  if (kind == "zel-production-contract-request-v1") resealContractRequest(*request, inner);
  if (kind == "zel-production-funding-request-v1") resealFundingRequest(*request, inner);
  if (kind == "zel-production-spend-request-v1") resealSpendRequest(*request, inner);
  if (kind == "zel-order-withdrawal-request-v1") {
    // The payout and the withdrawal are resealed separately, each with its own pins cut down in
    // the same way: "/withdrawal/requestHash" becomes "/requestHash".
    Pins payout, withdrawal;
    for (const std::string& pin : inner) {
      if (pin.rfind("/payoutRequest/", 0) == 0) payout.insert(pin.substr(14));
      if (pin.rfind("/withdrawal/", 0) == 0) withdrawal.insert(pin.substr(11));
    }
    if (Json* p = member(*request, "payoutRequest")) resealSpendRequest(*p, payout);
    if (Json* w = member(*request, "withdrawal")) resealWithdrawalRequest(*w, withdrawal);
  }
}

}  // namespace zel::test
