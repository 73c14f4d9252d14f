#pragma once
// The restricted PSBT (BIP 174 version 0) of an escrow payout, and the byte hashing helpers that
// documents share.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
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

// PSBT key types as they begin a key text: the type byte in lowercase hex.
inline constexpr std::string_view kPsbtUnsignedTransaction = "00";  // global map
inline constexpr std::string_view kPsbtWitnessUtxo = "01";
inline constexpr std::string_view kPsbtPartialSignature = "02";
inline constexpr std::string_view kPsbtSighashType = "03";
inline constexpr std::string_view kPsbtWitnessScript = "05";
inline constexpr std::string_view kPsbtDerivation = "06";

// The sighash-type value of ALL|UNIFIED: the hash type as four bytes, little-endian.
const Bytes& allUnifiedSighash();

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

// Deposits the caller verified on its own: outpoint text (display-order previous id, ":", the
// output index in decimal) to the amount in satoshis as decimal text without leading zeros.
using EscrowFundingSet = std::map<std::string, std::string, std::less<>>;

struct EscrowOutputSummary {
  std::string script;  // lowercase hex
  std::string sats;    // decimal text
};

// What a review established, for display and for the caller's own comparisons.
struct EscrowReviewSummary {
  std::string transactionHash;    // sha of the unsigned transaction bytes, not the id
  std::string witnessScript;      // exactly as the caller gave it
  std::vector<std::string> keys;  // the three escrow keys in script order
  std::string inputSats;
  std::string feeSats;
  std::vector<EscrowOutputSummary> outputs;
};

class EscrowPsbt {
 public:
  // Reads a PSBT text of the escrow's shape: one input, one or two outputs, a global map that
  // holds only the unsigned transaction. Throws FormatFailure with the rule's message; no
  // partial result survives a failure.
  static EscrowPsbt parse(std::string_view text);

  // Standard base64 with padding of the maps in their order.
  std::string serialize() const;

  // Proves that the PSBT spends exactly the given 2-of-3 escrow (witness script as lowercase
  // hex) with exactly the funded amounts, carries nothing else in its input, pays positive
  // outputs with a fee within feeLimit, and that every partial signature already present
  // verifies. Changes nothing. Throws FormatFailure with the rule's message.
  EscrowReviewSummary review(const EscrowFundingSet& funding, std::int64_t feeLimit,
                             std::string_view witnessScript) const;

  // Reviews again, refuses unless the transaction is still the reviewed one and the key is an
  // escrow key, then sets this key's partial signature on every input (replacing an earlier one
  // in place) and gives the new text. Nothing is changed when it throws.
  std::string sign(std::string_view expectedTransactionHash, const EscrowFundingSet& funding,
                   std::int64_t feeLimit, const PrivateKey& key, std::string_view witnessScript);

  const PsbtMap& globalMap() const noexcept { return globalMap_; }
  const std::vector<PsbtMap>& inputMaps() const noexcept { return inputMaps_; }
  const std::vector<PsbtMap>& outputMaps() const noexcept { return outputMaps_; }
  const Transaction& transaction() const noexcept { return transaction_; }
  // The value of global key "00", byte for byte (held once, in the global map).
  const Bytes& unsignedTransaction() const noexcept { return globalMap_.entries().front().value; }

 private:
  struct Reviewed;

  EscrowPsbt() = default;
  // The review, together with what signing needs for the digests.
  Reviewed reviewed(const EscrowFundingSet& funding, std::int64_t feeLimit,
                    std::string_view witnessScript) const;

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
// A partial signature value: the digest signature followed by the ALL|UNIFIED hash type, made
// only after it verifies under expected (which signing passes as the key's own public key).
Bytes _partialSignature(const PrivateKey& key, const PublicKey& expected, const Hash32& digest);

}  // namespace zel
