#pragma once
// The restricted PSBT (BIP 174 version 0) of an escrow payout, and the byte hashing helpers that
// documents share.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "zel_market_escrow_lab/crypto.h"
#include "zel_market_escrow_lab/transaction.h"

namespace zel {

// Lowercase hex SHA-256 of the bytes.
std::string sha(ByteView bytes);
// Lowercase hex of the bytes, two digits per byte, no prefix.
std::string hex(ByteView bytes);

// Limits of the escrow PSBT, all inclusive.
inline constexpr std::size_t kPsbtTextLimit = 140000;
inline constexpr std::size_t kPsbtKeyLimit = 10000;
inline constexpr std::size_t kPsbtEntryLimit = 1000;
inline constexpr std::size_t kPsbtValueLimit = 100000;

// Insertion-ordered map from key text (lowercase hex of the whole key: type byte and key data)
// to the raw value bytes. Assigning an existing key replaces its value in place; a new key is
// appended, so the writer reproduces the order in which entries were read or added.
class PsbtMap {
 public:
  struct Entry {
    std::string key;
    Bytes value;
  };

  PsbtMap() = default;

  // Throws ArgumentFailure unless the key is non-empty, even-length lowercase hex and the value
  // fits a 4-byte length, so that a map can always be written.
  void set(std::string key, Bytes value);
  const Bytes* find(std::string_view key) const;
  bool contains(std::string_view key) const { return find(key) != nullptr; }

  const std::vector<Entry>& entries() const noexcept { return entries_; }
  std::size_t size() const noexcept { return entries_.size(); }
  bool empty() const noexcept { return entries_.empty(); }
  auto begin() const noexcept { return entries_.begin(); }
  auto end() const noexcept { return entries_.end(); }

 private:
  friend class EscrowPsbt;
  // For the reader, which has already formed the key texts and refused duplicates.
  explicit PsbtMap(std::vector<Entry> entries) : entries_(std::move(entries)) {}
  std::vector<Entry> entries_;
};

class EscrowPsbt {
 public:
  // Reads a PSBT text of the escrow's shape: one input, one or two outputs, a global map that
  // holds only the unsigned transaction. Throws FormatFailure with the rule's message; no
  // partial result survives a failure.
  static EscrowPsbt parse(std::string_view text);

  // Standard base64 with padding of the maps in their order.
  std::string serialize() const;

  const PsbtMap& globalMap() const noexcept { return globalMap_; }
  const std::vector<PsbtMap>& inputMaps() const noexcept { return inputMaps_; }
  const std::vector<PsbtMap>& outputMaps() const noexcept { return outputMaps_; }
  const Transaction& transaction() const noexcept { return transaction_; }
  // The value of global key "00", byte for byte (held once, in the global map).
  const Bytes& unsignedTransaction() const noexcept { return globalMap_.entries().front().value; }

 private:
  EscrowPsbt() = default;

  PsbtMap globalMap_;
  // Changed in place only by signing, which adds this signer's entries.
  std::vector<PsbtMap> inputMaps_;
  std::vector<PsbtMap> outputMaps_;
  Transaction transaction_;
};

// The compact size of a PSBT length: 1, 3 or 5 bytes.
Bytes _compact(std::uint32_t n);
// The map's entries in order, followed by the terminator byte.
Bytes _mapBytes(const PsbtMap& map);
// Raises FormatFailure with exactly this message.
[[noreturn]] void invalid(std::string_view message);

}  // namespace zel
