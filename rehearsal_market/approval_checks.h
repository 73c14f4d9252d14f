#pragma once
// The checks of each approval the buyer's signer returns, against what this market issued for
// the order: member sets, schemas, hashes, the order's keys and every signature. Each check is
// named; the first that fails ends the run (CheckFailed) and nothing is recorded.
#include <cstdint>
#include <string>

#include "rehearsal_market/check_list.h"
#include "rehearsal_market/order_record.h"
#include "zel_escrow_rehearsal/documents/shared_order.h"

namespace zel::rehearsal {

// The public enrollment record that "Show public enrollment" gives, for this market.
void checkEnrollment(CheckList& checks, const Json& enrollment, const BuildSettings& settings);

// The signer connection approval (schema zel-signer-selection-v1).
void checkConnection(CheckList& checks, const Json& approval, const OrderRecord& record,
                     const BuildSettings& settings);
// The contract proof for the contract request issued in the record, signed in its window.
void checkContractProof(CheckList& checks, const Json& approval, const OrderRecord& record,
                        std::int64_t now);
// The funding proof for the funding request issued in the record, signed in its window.
void checkFundingProof(CheckList& checks, const Json& approval, const OrderRecord& record,
                       std::int64_t now);
// The signed payout for the issued payout step: the requested PSBT with exactly the buyer's
// partial signature added, made with the buyer's order key.
void checkSignedPayout(CheckList& checks, const Json& approval, const OrderStep& payout,
                       const OrderRecord& record);
// The signed withdrawal, wrapped with its order, for the issued withdrawal request.
void checkSignedWithdrawal(CheckList& checks, const Json& approval, const OrderRecord& record);

// The buyer's order key of the order: the contract's orderKeys entry.
std::string buyerOrderKey(const Json& spendRequest);
// The unsigned withdrawal transaction's digest that the buyer's identity key signs.
Hash32 withdrawalDigest(const Json& withdrawal, const PublicKey& buyer);

}  // namespace zel::rehearsal
