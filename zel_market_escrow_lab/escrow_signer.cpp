#include "zel_market_escrow_lab/escrow_signer.h"

#include <algorithm>
#include <array>
#include <functional>

#include "zel_market_escrow_lab/failures.h"

namespace zel {
namespace {

constexpr std::array<std::uint8_t, 5> kMagic = {0x70, 0x73, 0x62, 0x74, 0xff};

std::uint8_t nibble(char digit) {
  return static_cast<std::uint8_t>(digit <= '9' ? digit - '0' : digit - 'a' + 10);
}

bool isLowerHex(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

constexpr char kDigits[] = "0123456789abcdef";

// Writers fill a buffer whose size was computed first; the cursor never passes its end.
std::uint8_t* writeCompact(std::uint8_t* out, std::uint32_t n) {
  if (n < 253) {
    *out++ = static_cast<std::uint8_t>(n);
    return out;
  }
  const std::size_t width = n <= 0xffff ? 2 : 4;
  *out++ = width == 2 ? 0xfd : 0xfe;
  for (std::size_t i = 0; i < width; ++i) *out++ = static_cast<std::uint8_t>(n >> 8 * i);
  return out;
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
      *out++ = static_cast<std::uint8_t>(nibble(key[i]) << 4 | nibble(key[i + 1]));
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
  bool add(std::string_view key, const std::vector<PsbtMap::Entry>& entries) {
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

// Characters as the text limit counts them: UTF-16 code units. Only reached for texts longer
// than the limit in bytes, since a text never has more code units than UTF-8 bytes.
std::size_t utf16Units(std::string_view text) {
  std::size_t units = 0;
  for (const char c : text) {
    const auto byte = static_cast<std::uint8_t>(c);
    if ((byte & 0xc0) != 0x80) ++units;  // a lead byte starts a character
    if (byte >= 0xf0) ++units;           // four-byte sequences need a surrogate pair
  }
  return units;
}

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
    const ByteView raw = take(first == 0xfd ? 2 : 4);
    std::uint32_t value = 0;
    for (std::size_t i = raw.size(); i-- > 0;) value = value << 8 | raw[i];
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
  std::string out(2 * bytes.size(), '\0');
  char* cursor = out.data();
  for (const std::uint8_t byte : bytes) {
    *cursor++ = kDigits[byte >> 4];
    *cursor++ = kDigits[byte & 0x0f];
  }
  return out;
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
  if (text.size() > kPsbtTextLimit && utf16Units(text) > kPsbtTextLimit) {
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
  if (global.size() != 1 || global.front().key != "00") {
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

}  // namespace zel
