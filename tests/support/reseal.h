#pragma once
// Recomputes, the way the market website does, every hash and signature of a document that
// covers another part of it, after a test or a fuzzer changed that part. A member is recomputed
// only where it is present, and never at a pinned path (a JSON pointer such as
// "/contract/contractHash"), so that a deliberately broken hash stays broken while everything
// around it follows the change. The copied hashes are what the honest website would show.
#include <set>
#include <string>

#include "zel_escrow_rehearsal/documents/shared_order.h"

namespace zel::test {

using Pins = std::set<std::string>;

struct CopiedHashes {
  std::string contractHash;
  std::string fundingTermsHash;
  std::string requestHash;
};

// A contract request: snapshotHash, preflightHash, the order keys and scripts that follow from
// the keys and the preflight hash, contractHash and the challenge's reference.
CopiedHashes resealContractRequest(Json& request, const Pins& pins = {});
// A funding request: the contract, the contract proofs (signed again with the fixture keys),
// the receipt, the terms (with the escrow script) and the funding challenge's references.
CopiedHashes resealFundingRequest(Json& request, const Pins& pins = {});
// A spend request: its authorization as a funding bundle with funding proofs, the
// transaction's hashes and the request hash.
CopiedHashes resealSpendRequest(Json& request, const Pins& pins = {});
// A withdrawal request: the parent id and the request hash.
CopiedHashes resealWithdrawalRequest(Json& request, const Pins& pins = {});
// A request file: the request inside it, by its schema.
void resealTransferFile(Json& file, const Pins& pins = {});

}  // namespace zel::test
