#pragma once
// The one transaction signature digest of the escrow chain: a tagged SHA-256 over the
// transaction, every input's spent output and the script that governs the input being signed.
#include <cstdint>
#include <span>

#include "zel_market_escrow_lab/crypto.h"
#include "zel_market_escrow_lab/transaction.h"

namespace zel {

// ALL|UNIFIED: all inputs and all outputs committed. The only hash type of the system.
inline constexpr std::uint8_t kUnifiedHashType = 0x21;

// The bytes that escrowDigest hashes. amounts and scripts describe the output spent by each
// input, in input order; signature scripts and witness data are not committed. Throws
// ArgumentFailure unless there is one amount and one script per input and index names an input.
Bytes escrowDigestPreimage(const Transaction& transaction, std::uint32_t index, ByteView scriptCode,
                           std::span<const std::uint64_t> amounts, std::span<const Bytes> scripts);

// Single SHA-256 of the preimage; signed as it is, never hashed again.
Hash32 escrowDigest(const Transaction& transaction, std::uint32_t index, ByteView scriptCode,
                    std::span<const std::uint64_t> amounts, std::span<const Bytes> scripts);

}  // namespace zel
