#include "zel_market_escrow_lab/escrow_signer.h"

#include <algorithm>
#include <array>
#include <functional>
#include <limits>
#include <optional>

#include "zel_market_escrow_lab/failures.h"
#include "zel_market_escrow_lab/unified_digest.h"

namespace zel {
namespace {

constexpr std::array<std::uint8_t, 5> kMagic = {0x70, 0x73, 0x62, 0x74, 0xff};

// Writers fill a buffer whose size was computed first; the cursor never passes its end.
std::uint8_t* writeCompact(std::uint8_t* out, std::uint32_t n) {
  if (n < 253) {
    *out++ = static_cast<std::uint8_t>(n);
    return out;
  }
  const std::size_t width = n <= 0xffff ? 2 : 4;
  *out++ = width == 2 ? 0xfd : 0xfe;
  return writeLittleEndian(out, n, width);
}

std::size_t compactLength(std::size_t n) {
  return n < 253 ? 1 : n <= 0xffff ? 3 : 5;
}

std::size_t mapLength(const PsbtMap& map) {
  std::size_t length = 1;
  for (const PsbtMap::Entry& entry : map) {
    const std::size_t keyBytes = entry.key.size() / 2;
    length +=
        compactLength(keyBytes) + keyBytes + compactLength(entry.value.size()) + entry.value.size();
  }
  return length;
}

// Key texts are lowercase hex by construction (the reader forms them, set() checks them).
std::uint8_t* writeMap(std::uint8_t* out, const PsbtMap& map) {
  for (const PsbtMap::Entry& entry : map) {
    const std::string& key = entry.key;
    out = writeCompact(out, static_cast<std::uint32_t>(key.size() / 2));
    for (std::size_t i = 0; i + 1 < key.size(); i += 2) {
      *out++ = static_cast<std::uint8_t>(knownHexValue(key[i]) << 4 | knownHexValue(key[i + 1]));
    }
    out = writeCompact(out, static_cast<std::uint32_t>(entry.value.size()));
    out = std::copy(entry.value.begin(), entry.value.end(), out);
  }
  *out++ = 0x00;
  return out;
}

// Index of the keys of one map being read: open addressing over a table twice the entry limit,
// holding 1 + the position of the entry, 0 for a free slot.
class KeyIndex {
 public:
  // False when an entry of the same key text is already among entries.
  [[nodiscard]] bool add(std::string_view key, const std::vector<PsbtMap::Entry>& entries) {
    std::size_t slot = std::hash<std::string_view>{}(key) & (kSlots - 1);
    for (; slots_[slot] != 0; slot = (slot + 1) & (kSlots - 1)) {
      if (entries[slots_[slot] - 1u].key == key) return false;
    }
    slots_[slot] = static_cast<std::uint16_t>(entries.size() + 1);
    return true;
  }

 private:
  static constexpr std::size_t kSlots = 2048;
  static_assert(kSlots >= 2 * kPsbtEntryLimit);
  std::array<std::uint16_t, kSlots> slots_{};
};

// Read cursor over the decoded PSBT bytes; it only moves forward.
class PsbtReader {
 public:
  explicit PsbtReader(ByteView bytes) : bytes_(bytes) {}

  std::size_t position() const noexcept { return position_; }
  bool atEnd() const noexcept { return position_ == bytes_.size(); }

  ByteView take(std::uint64_t count) {
    if (count > bytes_.size() - position_) invalid("Truncated PSBT");
    const ByteView out = bytes_.subspan(position_, static_cast<std::size_t>(count));
    position_ += static_cast<std::size_t>(count);
    return out;
  }

  std::uint32_t compact() {
    const std::uint8_t first = take(1)[0];
    if (first < 0xfd) return first;
    if (first == 0xff) invalid("Oversized PSBT length");
    const auto value = static_cast<std::uint32_t>(littleEndianValue(take(first == 0xfd ? 2 : 4)));
    if (value < 253 || (first == 0xfe && value <= 0xffff)) invalid("Noncanonical PSBT length");
    return value;
  }

  // Every length is compared with its limit before its bytes are taken, so nothing is
  // allocated for bytes that are not there.
  std::vector<PsbtMap::Entry> map() {
    std::vector<PsbtMap::Entry> entries;
    KeyIndex index;
    for (;;) {
      const std::uint32_t keyLength = compact();
      if (keyLength == 0) return entries;
      if (keyLength > kPsbtKeyLimit || entries.size() >= kPsbtEntryLimit) {
        invalid("Oversized PSBT map");
      }
      std::string key = hex(take(keyLength));
      if (!index.add(key, entries)) invalid("Duplicate PSBT key");
      const std::uint32_t valueLength = compact();
      if (valueLength > kPsbtValueLimit) invalid("Oversized PSBT value");
      const ByteView value = take(valueLength);
      entries.push_back({std::move(key), Bytes(value.begin(), value.end())});
    }
  }

 private:
  ByteView bytes_;
  std::size_t position_ = 0;
};

}  // namespace

std::string sha(ByteView bytes) {
  return hexEncode(sha256(bytes));
}

std::string hex(ByteView bytes) {
  return hexEncode(bytes);
}

const Bytes& allUnifiedSighash() {
  static const Bytes value = {kUnifiedHashType, 0x00, 0x00, 0x00};
  return value;
}

void invalid(std::string_view message) {
  throw FormatFailure(std::string(message));
}

Bytes _compact(std::uint32_t n) {
  Bytes out(compactLength(n));
  writeCompact(out.data(), n);
  return out;
}

Bytes _mapBytes(const PsbtMap& map) {
  Bytes out(mapLength(map));
  writeMap(out.data(), map);
  return out;
}

void PsbtMap::set(std::string key, Bytes value) {
  if (key.empty() || key.size() % 2 != 0 || !isLowerHex(key)) {
    throw ArgumentFailure("PSBT key must be lowercase hex");
  }
  if (key.size() / 2 > 0xffffffffu || value.size() > 0xffffffffu) {
    throw ArgumentFailure("PSBT entry too large");
  }
  for (Entry& entry : entries_) {
    if (entry.key == key) {
      entry.value = std::move(value);
      return;
    }
  }
  entries_.push_back({std::move(key), std::move(value)});
}

const Bytes* PsbtMap::find(std::string_view key) const {
  for (const Entry& entry : entries_) {
    if (entry.key == key) return &entry.value;
  }
  return nullptr;
}

EscrowPsbt EscrowPsbt::parse(std::string_view text) {
  // The limit counts UTF-16 code units, never more than the UTF-8 bytes, so short texts skip it.
  if (text.size() > kPsbtTextLimit && utf16Length(text) > kPsbtTextLimit) {
    invalid("PSBT exceeds pilot size limit");
  }
  const std::optional<Bytes> decoded = base64Decode(text);
  if (!decoded) invalid("PSBT is not base64");

  PsbtReader reader(*decoded);
  const ByteView magic = reader.take(kMagic.size());
  if (!std::equal(magic.begin(), magic.end(), kMagic.begin())) invalid("Not a PSBT");

  EscrowPsbt psbt;
  psbt.globalMap_ = PsbtMap(reader.map());
  const auto& global = psbt.globalMap_.entries();
  if (global.size() != 1 || global.front().key != kPsbtUnsignedTransaction) {
    invalid("Only PSBT v0 with an unsigned transaction is supported");
  }

  const Bytes& unsignedBytes = global.front().value;
  std::size_t used = 0;
  psbt.transaction_ = Transaction::readPrefix(unsignedBytes, used);
  const Transaction& tx = psbt.transaction_;
  if (tx.inputs.size() != 1 || tx.outputs.empty() || tx.outputs.size() > 2) {
    invalid("Pilot supports one escrow input and up to two payout outputs");
  }
  // The codec writes back what it understood; any other byte (a trailing byte, a longer length
  // form) means the value is not the plain transaction it claims to be.
  if (tx.serialize() != unsignedBytes) invalid("Transaction must be unsigned");
  for (const TransactionInput& input : tx.inputs) {
    if (!input.signatureScript.empty()) invalid("Transaction must be unsigned");
  }

  psbt.inputMaps_.reserve(tx.inputs.size());
  for (std::size_t i = 0; i < tx.inputs.size(); ++i)
    psbt.inputMaps_.push_back(PsbtMap(reader.map()));
  psbt.outputMaps_.reserve(tx.outputs.size());
  for (std::size_t i = 0; i < tx.outputs.size(); ++i)
    psbt.outputMaps_.push_back(PsbtMap(reader.map()));
  if (!reader.atEnd()) invalid("Trailing PSBT data");
  return psbt;
}

std::string EscrowPsbt::serialize() const {
  std::size_t length = kMagic.size() + mapLength(globalMap_);
  for (const PsbtMap& map : inputMaps_) length += mapLength(map);
  for (const PsbtMap& map : outputMaps_) length += mapLength(map);

  Bytes out(length);
  std::uint8_t* cursor = std::copy(kMagic.begin(), kMagic.end(), out.data());
  cursor = writeMap(cursor, globalMap_);
  for (const PsbtMap& map : inputMaps_) cursor = writeMap(cursor, map);
  for (const PsbtMap& map : outputMaps_) cursor = writeMap(cursor, map);
  return base64Encode(out);
}

// Review and signing of the escrow input.

namespace {

constexpr std::size_t kWitnessScriptSize = 105;
constexpr std::size_t kKeySize = 33;

// The 2-of-3 witness script as the caller saved it, with what follows from it.
struct EscrowScript {
  Bytes bytes;
  std::vector<std::string> keys;  // script order, lowercase hex
  std::string outputScriptHex;    // P2WSH: 0x00 0x20 and the script's SHA-256
};

EscrowScript readWitnessScript(std::string_view text) {
  std::optional<Bytes> decoded = hexDecode(text);
  if (!decoded) invalid("Witness script is not lowercase hex");
  EscrowScript escrow{std::move(*decoded), {}, {}};
  const Bytes& script = escrow.bytes;
  if (script.size() != kWitnessScriptSize || script[0] != 0x52 || script[103] != 0x53 ||
      script[104] != 0xae) {
    invalid("Only exact 2-of-3 native P2WSH is supported");
  }
  for (std::size_t slot = 0; slot < 3; ++slot) {
    const std::size_t at = 1 + 34 * slot;
    if (script[at] != 0x21) invalid("Compressed public keys required");
    const ByteView key = ByteView(script).subspan(at + 1, kKeySize);
    if (!PublicKey::parse(key)) invalid("Witness script key is not a secp256k1 point");
    escrow.keys.push_back(hex(key));
  }
  // Ascending text order of lowercase hex is ascending byte order.
  if (!(escrow.keys[0] < escrow.keys[1] && escrow.keys[1] < escrow.keys[2])) {
    invalid("Three distinct sorted keys required");
  }
  escrow.outputScriptHex = "0020" + sha(script);
  return escrow;
}

bool isEscrowKey(std::string_view keyHex, const std::vector<std::string>& keys) {
  return std::find(keys.begin(), keys.end(), keyHex) != keys.end();
}

// Only the entries an unfinalised escrow input needs; anything else could change what a
// finaliser or another signer does with the input.
void checkInputKeys(const PsbtMap& map, const std::vector<std::string>& keys) {
  for (const PsbtMap::Entry& entry : map) {
    const std::string_view key = entry.key;
    const std::string_view type = key.substr(0, 2);
    const bool keyOnly =
        type == kPsbtWitnessUtxo || type == kPsbtSighashType || type == kPsbtWitnessScript;
    if (!keyOnly && type != kPsbtPartialSignature && type != kPsbtDerivation) {
      invalid("Unsupported or finalized input");
    }
    if (keyOnly && key.size() != 2) invalid("Malformed PSBT input key");
    if (type == kPsbtPartialSignature &&
        (key.size() != 2 + 2 * kKeySize || !isEscrowKey(key.substr(2), keys))) {
      invalid("Unknown partial signer");
    }
  }
}

const Bytes& valueOrEmpty(const PsbtMap& map, std::string_view key) {
  static const Bytes kEmpty;
  const Bytes* value = map.find(key);
  return value != nullptr ? *value : kEmpty;
}

struct SpentOutput {
  std::uint64_t amount = 0;
  Bytes script;
};

SpentOutput readWitnessUtxo(const PsbtMap& map, const std::string& escrowScriptHex) {
  PsbtReader reader(valueOrEmpty(map, kPsbtWitnessUtxo));
  SpentOutput spent;
  spent.amount = littleEndianValue(reader.take(8));
  const ByteView script = reader.take(reader.compact());
  if (!reader.atEnd() || hex(script) != escrowScriptHex) invalid("Witness UTXO is not this escrow");
  spent.script.assign(script.begin(), script.end());
  return spent;
}

// One input map: only the entries an escrow input may hold, the saved witness script, the one
// sighash type, and a witness UTXO of this escrow; gives the spent output.
SpentOutput checkInputMap(const PsbtMap& map, const EscrowScript& escrow,
                          std::string_view witnessScript) {
  checkInputKeys(map, escrow.keys);
  if (hex(valueOrEmpty(map, kPsbtWitnessScript)) != witnessScript) {
    invalid("Witness script differs from saved escrow");
  }
  const Bytes* sighash = map.find(kPsbtSighashType);
  if (sighash != nullptr && *sighash != allUnifiedSighash()) {
    invalid("Only ALL|UNIFIED signing is allowed");
  }
  return readWitnessUtxo(map, escrow.outputScriptHex);
}

// The input spends a deposit of the funding set, once, with exactly its amount.
void checkFunded(const TransactionInput& input, std::uint64_t amount,
                 const EscrowFundingSet& funding, std::vector<std::string>& outpoints) {
  std::string outpoint = input.previousId() + ":" + std::to_string(input.previousIndex);
  const auto funded = funding.find(outpoint);
  if (std::find(outpoints.begin(), outpoints.end(), outpoint) != outpoints.end() ||
      funded == funding.end() || funded->second != std::to_string(amount) || amount == 0) {
    invalid("Funding amount/outpoint not independently verified");
  }
  outpoints.push_back(std::move(outpoint));
}

struct Totals {
  std::uint64_t inputSum = 0;
  std::uint64_t outputSum = 0;
};

// Positive outputs and a fee within the limit. Sums in unsigned arithmetic with explicit
// bounds: a wrapped sum would hide a huge fee.
Totals checkTotals(const std::vector<std::uint64_t>& amounts,
                   const std::vector<TransactionOutput>& outputs, std::int64_t feeLimit) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  bool sound = feeLimit >= 0;
  Totals totals;
  for (const std::uint64_t amount : amounts) {
    sound = sound && amount <= kMax - totals.inputSum;
    if (sound) totals.inputSum += amount;
  }
  for (const TransactionOutput& output : outputs) {
    const auto amount = static_cast<std::uint64_t>(output.amount);
    sound = sound && output.amount > 0 && amount <= kMax - totals.outputSum;
    if (sound) totals.outputSum += amount;
  }
  if (!sound || totals.outputSum > totals.inputSum ||
      totals.inputSum - totals.outputSum > static_cast<std::uint64_t>(feeLimit)) {
    invalid("Invalid outputs or excessive network fee");
  }
  return totals;
}

// Every partial signature already present commits to the unified digest of its input. Other
// signers' signatures are checked as any verifier would: high S is not refused.
void checkExistingSignatures(const PsbtMap& map, const Hash32& digest) {
  for (const PsbtMap::Entry& entry : map) {
    if (entry.key.compare(0, 2, kPsbtPartialSignature) != 0) continue;
    const Bytes& value = entry.value;
    const std::optional<PublicKey> signer =
        PublicKey::parseHex(std::string_view(entry.key).substr(2));
    if (value.empty() || value.back() != kUnifiedHashType || !signer ||
        !verifyDigestSignature(*signer, digest, ByteView(value).first(value.size() - 1),
                               LowS::allowed)) {
      invalid("Invalid or unprotected existing signature");
    }
  }
}

}  // namespace

struct EscrowPsbt::Reviewed {
  EscrowReviewSummary summary;
  Bytes witnessScript;
  std::vector<std::uint64_t> amounts;
  std::vector<Bytes> scripts;
};

Bytes _partialSignature(const PrivateKey& key, const PublicKey& expected, const Hash32& digest) {
  Bytes signature = key.signDigest(digest);
  if (!verifyDigestSignature(expected, digest, signature, LowS::required)) {
    invalid("Signature self-check failed");
  }
  signature.push_back(kUnifiedHashType);
  return signature;
}

EscrowPsbt::Reviewed EscrowPsbt::reviewed(const EscrowFundingSet& funding, std::int64_t feeLimit,
                                          std::string_view witnessScript) const {
  EscrowScript escrow = readWitnessScript(witnessScript);
  Reviewed result;
  std::vector<std::string> outpoints;
  for (std::size_t i = 0; i < inputMaps_.size(); ++i) {
    SpentOutput spent = checkInputMap(inputMaps_[i], escrow, witnessScript);
    checkFunded(transaction_.inputs[i], spent.amount, funding, outpoints);
    result.amounts.push_back(spent.amount);
    result.scripts.push_back(std::move(spent.script));
  }
  if (funding.size() != inputMaps_.size()) invalid("Funding set differs from the transaction");
  const Totals totals = checkTotals(result.amounts, transaction_.outputs, feeLimit);
  for (std::size_t i = 0; i < inputMaps_.size(); ++i) {
    checkExistingSignatures(inputMaps_[i],
                            escrowDigest(transaction_, static_cast<std::uint32_t>(i), escrow.bytes,
                                         result.amounts, result.scripts));
  }

  EscrowReviewSummary& summary = result.summary;
  summary.transactionHash = sha(unsignedTransaction());
  summary.witnessScript = std::string(witnessScript);
  summary.keys = escrow.keys;
  summary.inputSats = std::to_string(totals.inputSum);
  summary.feeSats = std::to_string(totals.inputSum - totals.outputSum);
  for (const TransactionOutput& output : transaction_.outputs) {
    summary.outputs.push_back({hex(output.script), std::to_string(output.amount)});
  }
  result.witnessScript = std::move(escrow.bytes);
  return result;
}

EscrowReviewSummary EscrowPsbt::review(const EscrowFundingSet& funding, std::int64_t feeLimit,
                                       std::string_view witnessScript) const {
  return reviewed(funding, feeLimit, witnessScript).summary;
}

std::string EscrowPsbt::sign(std::string_view expectedTransactionHash,
                             const EscrowFundingSet& funding, std::int64_t feeLimit,
                             const PrivateKey& key, std::string_view witnessScript) {
  const Reviewed checked = reviewed(funding, feeLimit, witnessScript);
  if (checked.summary.transactionHash != expectedTransactionHash) {
    invalid("The transaction changed after review");
  }
  const PublicKey own = key.publicKey();
  const std::string ownHex = own.hex();
  if (!isEscrowKey(ownHex, checked.summary.keys)) invalid("This key is not an escrow participant");

  // The reviewed amounts equal the funding set's texts and every spent script is the escrow's,
  // so these are the digest inputs the escrow commits to. The maps change only once every
  // signature exists.
  std::vector<PsbtMap> signedMaps = inputMaps_;
  for (std::size_t j = 0; j < signedMaps.size(); ++j) {
    const Hash32 digest = escrowDigest(transaction_, static_cast<std::uint32_t>(j),
                                       checked.witnessScript, checked.amounts, checked.scripts);
    Bytes signature = _partialSignature(key, own, digest);
    signedMaps[j].set(std::string(kPsbtSighashType), allUnifiedSighash());
    signedMaps[j].set(std::string(kPsbtPartialSignature) + ownHex, std::move(signature));
  }
  inputMaps_ = std::move(signedMaps);
  return serialize();
}

}  // namespace zel
