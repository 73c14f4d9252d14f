/*
 * Reads and writes Bitcoin transactions in the legacy and witness forms, and derives their ids.
 * Reading moves a bounds-checked cursor over the caller's bytes, and each read that would pass the
 * end throws FormatFailure. The strict parse goes through the prefix reader, then serializes the
 * result and compares it with the input, so reader and writer must stay exact mirrors. The id and
 * the witness form are both built from the legacy serialization, which refuses a transaction
 * without inputs.
 */
#include "zel_market_escrow_lab/transaction.h"

#include <algorithm>
#include <cstring>

#include "zel_market_escrow_lab/failures.h"

namespace zel {
namespace {

// The smallest encodings, used to bound a count by the bytes that could hold its items.
constexpr std::size_t kMinInputBytes = 32 + 4 + 1 + 4;
// An 8-byte amount and the single length byte of an empty script.
constexpr std::size_t kMinOutputBytes = 8 + 1;
constexpr std::size_t kMinWitnessItemBytes = 1;

[[noreturn]] void malformed() {
  throw FormatFailure("Malformed transaction");
}

class TransactionReader {
 public:
  explicit TransactionReader(ByteView bytes) : bytes_(bytes) {}

  std::size_t position() const noexcept { return position_; }
  std::size_t remaining() const noexcept { return bytes_.size() - position_; }

  // Looks ahead without moving the position; past the end it returns false and leaves out
  // untouched.
  bool peek(std::size_t offset, std::uint8_t& out) const noexcept {
    if (offset >= remaining()) return false;
    out = bytes_[position_ + offset];
    return true;
  }

  // The count is compared as 64 bits before it is narrowed, so a huge declared length is refused
  // rather than truncated. The result is a view into the input, not a copy.
  ByteView take(std::uint64_t count) {
    if (count > remaining()) malformed();
    const ByteView out = bytes_.subspan(position_, static_cast<std::size_t>(count));
    position_ += static_cast<std::size_t>(count);
    return out;
  }

  std::uint64_t littleEndian(std::size_t width) { return littleEndianValue(take(width)); }

  template <std::size_t N>
  std::array<std::uint8_t, N> fixed() {
    const ByteView raw = take(N);
    std::array<std::uint8_t, N> out{};
    std::copy(raw.begin(), raw.end(), out.begin());
    return out;
  }

  // Any of the four forms; a longer form than needed is read as it stands.
  std::uint64_t compactSize() {
    const std::uint8_t first = static_cast<std::uint8_t>(littleEndian(1));
    if (first < 0xfd) return first;
    if (first == 0xfd) return littleEndian(2);
    if (first == 0xfe) return littleEndian(4);
    return littleEndian(8);
  }

  // A count of items that each take at least minBytes; a count the remaining bytes cannot hold
  // is refused before anything is reserved for it.
  std::size_t count(std::size_t minBytes) {
    const std::uint64_t n = compactSize();
    // Dividing avoids the overflow that n * minBytes could cause. With 100 bytes left and 41 per
    // input, 100 / 41 = 2, so a count of 3 is refused.
    if (n > remaining() / minBytes) malformed();
    return static_cast<std::size_t>(n);
  }

  // Copies the bytes, so the transaction does not depend on the input buffer staying alive.
  Bytes lengthPrefixed() {
    const ByteView raw = take(compactSize());
    return Bytes(raw.begin(), raw.end());
  }

 private:
  ByteView bytes_;
  std::size_t position_ = 0;
};

void appendLengthPrefixed(Bytes& out, ByteView bytes) {
  appendCompactSize(out, bytes.size());
  appendBytes(out, bytes);
}

// Must use the same thresholds as appendCompactSize: 252 takes 1 byte, 253 takes 3 and 65536 takes
// 5.
std::size_t compactSizeLength(std::uint64_t value) {
  return value < 0xfd ? 1 : value <= 0xffff ? 3 : value <= 0xffffffff ? 5 : 9;
}

std::size_t prefixedLength(const Bytes& bytes) {
  return compactSizeLength(bytes.size()) + bytes.size();
}

}  // namespace

std::uint32_t littleEndian32(const Bytes4& bytes) {
  return static_cast<std::uint32_t>(littleEndianValue(bytes));
}

Bytes4 littleEndianBytes32(std::uint32_t value) {
  Bytes4 bytes{};
  writeLittleEndian(bytes.data(), value, bytes.size());
  return bytes;
}

// Picks the shortest form that holds the value: 252 is written as fc, 253 as fd fd 00.
void appendCompactSize(Bytes& out, std::uint64_t value) {
  if (value < 0xfd) {
    out.push_back(static_cast<std::uint8_t>(value));
  } else if (value <= 0xffff) {
    out.push_back(0xfd);
    appendLittleEndian(out, value, 2);
  } else if (value <= 0xffffffff) {
    out.push_back(0xfe);
    appendLittleEndian(out, value, 4);
  } else {
    out.push_back(0xff);
    appendLittleEndian(out, value, 8);
  }
}

// The hash is taken by value, so reversing it leaves the caller's copy in serialized order.
std::string displayOrderHex(Hash32 serialised) {
  std::reverse(serialised.begin(), serialised.end());
  return hexEncode(serialised);
}

std::string transactionId(ByteView legacyBytes) {
  return displayOrderHex(sha256d(legacyBytes));
}

std::string TransactionInput::previousId() const {
  return displayOrderHex(previousHash);
}

// Returns false on bad hex or a length other than 32 bytes, and the stored hash then keeps its old
// value.
bool TransactionInput::setPreviousId(std::string_view displayHex) {
  const std::optional<Bytes> decoded = hexDecode(displayHex);
  if (!decoded || decoded->size() != previousHash.size()) return false;
  std::reverse_copy(decoded->begin(), decoded->end(), previousHash.begin());
  return true;
}

// Accepts trailing bytes and reports in used how many were consumed; used is written only on
// success.
Transaction Transaction::readPrefix(ByteView bytes, std::size_t& used) {
  TransactionReader reader(bytes);
  Transaction tx;
  tx.version = reader.fixed<4>();

  // BIP 144: a zero byte where the input count stands, followed by a non-zero flag, marks the
  // witness form. A transaction without inputs therefore has no unambiguous form and is refused
  // both here and by the writer.
  std::uint8_t marker = 0;
  std::uint8_t flag = 0;
  // With 00 00 here the form counts as legacy, and the input count of zero is then refused below.
  const bool extended = reader.peek(0, marker) && marker == 0 && reader.peek(1, flag) && flag != 0;
  if (extended) {
    if (flag != 0x01) malformed();
    reader.take(2);
  }

  tx.inputs.resize(reader.count(kMinInputBytes));
  if (tx.inputs.empty()) malformed();
  for (TransactionInput& input : tx.inputs) {
    input.previousHash = reader.fixed<32>();
    input.previousIndex = static_cast<std::uint32_t>(reader.littleEndian(4));
    input.signatureScript = reader.lengthPrefixed();
    input.sequence = reader.fixed<4>();
  }
  tx.outputs.resize(reader.count(kMinOutputBytes));
  for (TransactionOutput& output : tx.outputs) {
    // The 64 bits are kept as they stand, so an amount with the top bit set reads as negative; no
    // range is checked here.
    output.amount = static_cast<std::int64_t>(reader.littleEndian(8));
    output.script = reader.lengthPrefixed();
  }

  if (extended) {
    // The format carries no count of stacks: there is one per input, in input order.
    std::vector<WitnessStack> stacks(tx.inputs.size());
    bool anyItem = false;
    for (WitnessStack& stack : stacks) {
      stack.resize(reader.count(kMinWitnessItemBytes));
      for (Bytes& item : stack) item = reader.lengthPrefixed();
      anyItem = anyItem || !stack.empty();
    }
    // BIP 144 requires the legacy form for a transaction without witness data.
    if (!anyItem) malformed();
    tx.witnesses = std::move(stacks);
  }

  tx.lockTime = reader.fixed<4>();
  used = reader.position();
  return tx;
}

Transaction Transaction::parse(ByteView bytes) {
  std::size_t used = 0;
  Transaction tx = readPrefix(bytes, used);
  if (used != bytes.size()) malformed();
  // The reader accepts overlong compact sizes, and this comparison refuses them: a length of 5
  // sent as fd 05 00 is written back as 05, so the sizes differ.
  const Bytes again = tx.serialize();
  if (again.size() != bytes.size() || !std::equal(again.begin(), again.end(), bytes.begin())) {
    malformed();
  }
  return tx;
}

bool Transaction::hasWitness() const {
  return witnesses.has_value() &&
         std::any_of(witnesses->begin(), witnesses->end(),
                     [](const WitnessStack& stack) { return !stack.empty(); });
}

Bytes Transaction::serializeWithoutWitness() const {
  if (inputs.empty()) malformed();
  // The exact final size, so the buffer is allocated once. The 40 per input is hash 32, index 4
  // and sequence 4.
  std::size_t size = 4 + compactSizeLength(inputs.size()) + compactSizeLength(outputs.size()) + 4;
  for (const TransactionInput& input : inputs) size += 40 + prefixedLength(input.signatureScript);
  for (const TransactionOutput& output : outputs) size += 8 + prefixedLength(output.script);

  Bytes out;
  out.reserve(size);
  appendBytes(out, version);
  appendCompactSize(out, inputs.size());
  for (const TransactionInput& input : inputs) {
    appendBytes(out, input.previousHash);
    appendLittleEndian(out, input.previousIndex, 4);
    appendLengthPrefixed(out, input.signatureScript);
    appendBytes(out, input.sequence);
  }
  appendCompactSize(out, outputs.size());
  for (const TransactionOutput& output : outputs) {
    appendLittleEndian(out, static_cast<std::uint64_t>(output.amount), 8);
    appendLengthPrefixed(out, output.script);
  }
  appendBytes(out, lockTime);
  return out;
}

Bytes Transaction::serialize() const {
  // Stacks that are all empty also give the legacy form, since the reader refuses a witness form
  // without items.
  if (!hasWitness()) return serializeWithoutWitness();
  Bytes legacy = serializeWithoutWitness();
  // The lock time comes after the witness data, so the legacy body is copied only up to it and the
  // lock time is appended last.
  const std::size_t bodyEnd = legacy.size() - lockTime.size();

  Bytes out;
  out.reserve(legacy.size() + 2 + inputs.size());
  out.insert(out.end(), legacy.begin(), legacy.begin() + 4);
  out.push_back(0x00);
  out.push_back(0x01);
  out.insert(out.end(), legacy.begin() + 4, legacy.begin() + static_cast<std::ptrdiff_t>(bodyEnd));
  static const WitnessStack kEmpty;
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    // An input without a stack of its own gets an empty one, written as a zero count, to keep one
    // stack per input.
    const WitnessStack& stack = i < witnesses->size() ? (*witnesses)[i] : kEmpty;
    appendCompactSize(out, stack.size());
    for (const Bytes& item : stack) appendLengthPrefixed(out, item);
  }
  appendBytes(out, lockTime);
  return out;
}

// Witness data is left out, so adding or changing it does not alter the id.
std::string Transaction::txid() const {
  return transactionId(serializeWithoutWitness());
}

}  // namespace zel
