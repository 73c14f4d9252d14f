/*
 * Builds the message an input's signature covers and hashes it once with SHA-256. Inputs, spent
 * amounts, spent scripts, sequences and outputs are each gathered in transaction order and reduced
 * to a 32-byte hash, so the preimage grows only with scriptCode. Every input of a transaction
 * shares those five hashes; the index and scriptCode at the end tell their digests apart.
 */
#include "zel_market_escrow_lab/unified_digest.h"

#include <string_view>

#include "zel_market_escrow_lab/failures.h"

namespace zel {
namespace {

// Computed on the first call and kept, since each preimage starts with it twice.
const Hash32& tagHash() {
  static const Hash32 tag = sha256(asBytes(std::string_view("UnifiedSighash")));
  return tag;
}

}  // namespace

Bytes escrowDigestPreimage(const Transaction& transaction, std::uint32_t index, ByteView scriptCode,
                           std::span<const std::uint64_t> amounts, std::span<const Bytes> scripts) {
  const std::size_t inputCount = transaction.inputs.size();
  // A transaction without inputs always fails here, because no index is below zero.
  if (amounts.size() != inputCount || scripts.size() != inputCount || index >= inputCount) {
    throw ArgumentFailure("Digest arguments do not match the transaction");
  }

  Bytes outpoints;
  Bytes sequences;
  for (const TransactionInput& input : transaction.inputs) {
    appendBytes(outpoints, input.previousHash);
    appendLittleEndian(outpoints, input.previousIndex, 4);
    appendBytes(sequences, input.sequence);
  }
  Bytes spentAmounts;
  for (const std::uint64_t amount : amounts) appendLittleEndian(spentAmounts, amount, 8);
  Bytes spentScripts;
  for (const Bytes& script : scripts) {
    // The length prefix fixes script boundaries: ab, cd gives 01 ab 01 cd, while abcd and an empty
    // script give 02 ab cd 00.
    appendCompactSize(spentScripts, script.size());
    appendBytes(spentScripts, script);
  }
  Bytes outputs;
  for (const TransactionOutput& output : transaction.outputs) {
    // The cast keeps the bit pattern, so -1 is written as eight ff bytes.
    appendLittleEndian(outputs, static_cast<std::uint64_t>(output.amount), 8);
    appendCompactSize(outputs, output.script.size());
    appendBytes(outputs, output.script);
  }

  Bytes preimage;
  // 240 is 64 for the tags, 11 up to the hashes, 160 for five hashes and 5 after them; 9 is the
  // longest compact size.
  preimage.reserve(240 + 9 + scriptCode.size());
  appendBytes(preimage, tagHash());
  appendBytes(preimage, tagHash());
  preimage.push_back(0x00);
  preimage.push_back(kUnifiedHashType);
  appendBytes(preimage, transaction.version);
  appendBytes(preimage, transaction.lockTime);
  preimage.push_back(0x00);
  appendBytes(preimage, sha256(outpoints));
  appendBytes(preimage, sha256(spentAmounts));
  appendBytes(preimage, sha256(spentScripts));
  appendBytes(preimage, sha256(sequences));
  appendBytes(preimage, sha256(outputs));
  preimage.push_back(0x01);
  appendLittleEndian(preimage, index, 4);
  appendCompactSize(preimage, scriptCode.size());
  appendBytes(preimage, scriptCode);
  return preimage;
}

Hash32 escrowDigest(const Transaction& transaction, std::uint32_t index, ByteView scriptCode,
                    std::span<const std::uint64_t> amounts, std::span<const Bytes> scripts) {
  return sha256(escrowDigestPreimage(transaction, index, scriptCode, amounts, scripts));
}

}  // namespace zel
