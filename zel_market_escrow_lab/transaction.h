#pragma once
// Bitcoin transaction codec: the legacy serialisation and the BIP 144 witness form.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zel_market_escrow_lab/crypto.h"

namespace zel {

// Four bytes exactly as serialised; version, sequence and lock time keep their wire form so
// that digests and re-serialisation never depend on an interpretation of them.
using Bytes4 = std::array<std::uint8_t, 4>;

std::uint32_t littleEndian32(const Bytes4& bytes);
Bytes4 littleEndianBytes32(std::uint32_t value);

// Bitcoin's variable-length integer in its shortest form.
void appendCompactSize(Bytes& out, std::uint64_t value);

// A 32-byte hash as serialised, written in display order: bytes reversed, lowercase hex.
std::string displayOrderHex(Hash32 serialised);
// The display-order id of a transaction in its legacy form (double SHA-256).
std::string transactionId(ByteView legacyBytes);

struct TransactionInput {
  Hash32 previousHash{};  // previous transaction id as serialised (display order reversed)
  std::uint32_t previousIndex = 0;
  Bytes signatureScript;
  Bytes4 sequence{};

  // Previous transaction id in display order: 64 lowercase hex digits.
  std::string previousId() const;
  // Sets previousHash from a display-order id; false (and nothing changed) unless the text is
  // 64 lowercase hex digits.
  [[nodiscard]] bool setPreviousId(std::string_view displayHex);
};

struct TransactionOutput {
  // Read as signed: an amount with its top bit set is negative and callers refuse it.
  std::int64_t amount = 0;
  Bytes script;
};

// Witness stack of one input: its items in order.
using WitnessStack = std::vector<Bytes>;

struct Transaction {
  Bytes4 version{};
  std::vector<TransactionInput> inputs;
  std::vector<TransactionOutput> outputs;
  Bytes4 lockTime{};
  // Present only when the transaction was read from (or is to be written in) the witness form;
  // then it holds one stack per input.
  std::optional<std::vector<WitnessStack>> witnesses;

  // Reads one transaction from the front of bytes and reports how many bytes it used. Length
  // prefixes in a longer form than needed are read, not refused, and trailing bytes are left
  // alone: a caller that needs the exact encoding compares serialize() with its input. Throws
  // FormatFailure when the bytes are not a transaction. Every count and length is checked
  // against the bytes that remain before anything is reserved.
  static Transaction readPrefix(ByteView bytes, std::size_t& used);
  // The whole buffer, in canonical encoding only.
  static Transaction parse(ByteView bytes);

  // The witness form when some input has witness items, the legacy form otherwise. Both throw
  // FormatFailure for a transaction without inputs, whose legacy form reads as a witness marker.
  Bytes serialize() const;
  // Always the legacy form (what the transaction id commits to).
  Bytes serializeWithoutWitness() const;
  // Double SHA-256 of the legacy form, in display order (bytes reversed), lowercase hex.
  std::string txid() const;

  bool hasWitness() const;
};

}  // namespace zel
