/*
 * Converts between version 0 witness programs and their bech32 text. Both directions build one
 * list of 5-bit values, the expanded prefix followed by version, program and checksum, and run it
 * through the same polynomial: the encoder derives the checksum from the result, the decoder
 * requires the result to equal the bech32 constant. A small bit accumulator regroups bytes into
 * 5-bit values and back. Bad encoder arguments throw, while refused input to the decoder or the
 * script conversion gives an empty optional.
 */
#include "zel_market_escrow_lab/bech32.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <stdexcept>
#include <vector>

namespace zel {
namespace {

constexpr std::string_view kAlphabet = "qpzry9x8gf2tvdw0s3jn54khce6mua7l";
constexpr std::size_t kChecksumValues = 6;
constexpr std::size_t kMaxAddressLength = 90;
// Version 0 addresses use the bech32 constant; bech32m (0x2bc830a3) belongs to later versions.
constexpr std::uint32_t kBech32Constant = 1;

using Values = std::vector<std::uint8_t>;

// BIP 173 checksum polynomial.
std::uint32_t polymod(const Values& values) {
  static constexpr std::array<std::uint32_t, 5> kGenerator = {0x3b6a57b2, 0x26508e6d, 0x1ea119fa,
                                                              0x3d4233dd, 0x2a1462b3};
  std::uint32_t check = 1;
  for (const std::uint8_t value : values) {
    // The state is 30 bits wide; these top five are about to be shifted out, and each set one
    // folds its generator back in.
    const std::uint32_t top = check >> 25;
    check = ((check & 0x1ffffff) << 5) ^ value;
    for (std::size_t i = 0; i < kGenerator.size(); ++i) {
      if ((top >> i) & 1) check ^= kGenerator[i];
    }
  }
  return check;
}

// The prefix as the checksum sees it: high bits of each character, a zero, then the low bits.
Values expandedPrefix(std::string_view prefix) {
  Values values;
  values.reserve(prefix.size() * 2 + 1);
  for (const char c : prefix) values.push_back(static_cast<std::uint8_t>(c) >> 5);
  values.push_back(0);
  for (const char c : prefix) values.push_back(static_cast<std::uint8_t>(c) & 31);
  return values;
}

bool isLowerPrefix(std::string_view prefix) {
  return !prefix.empty() &&
         std::all_of(prefix.begin(), prefix.end(), [](char c) { return c >= 'a' && c <= 'z'; });
}

bool isProgramSize(std::size_t size) {
  return size == 20 || size == 32;
}

}  // namespace

std::string segwitV0Address(std::string_view prefix, ByteView program) {
  if (!isLowerPrefix(prefix) || !isProgramSize(program.size())) {
    throw std::invalid_argument("Not a version 0 witness program");
  }
  // The version is a whole 5-bit value of its own, so it stays outside the regrouping of the
  // program's bits.
  Values data = {0};
  std::uint32_t accumulator = 0;
  std::size_t bits = 0;
  for (const std::uint8_t byte : program) {
    // At most 4 bits are pending before a byte arrives, so 12 bits hold everything still needed.
    accumulator = ((accumulator << 8) | byte) & 0xfff;
    bits += 8;
    while (bits >= 5) {
      bits -= 5;
      data.push_back(static_cast<std::uint8_t>((accumulator >> bits) & 31));
    }
  }
  // 20 bytes are 160 bits, exactly 32 values; 32 bytes are 256 bits, 51 values with 1 bit left,
  // which is shifted up by 4 to make a 52nd.
  if (bits > 0) data.push_back(static_cast<std::uint8_t>((accumulator << (5 - bits)) & 31));

  Values checked = expandedPrefix(prefix);
  checked.insert(checked.end(), data.begin(), data.end());
  // Zeros hold the checksum's six places, so that putting the result there brings the decoder's
  // polymod to the constant.
  checked.insert(checked.end(), kChecksumValues, 0);
  const std::uint32_t checksum = polymod(checked) ^ kBech32Constant;

  std::string address(prefix);
  address += '1';
  for (const std::uint8_t value : data) address += kAlphabet[value];
  for (std::size_t i = 0; i < kChecksumValues; ++i) {
    // Highest group first: the shifts run 25, 20, down to 0.
    address += kAlphabet[(checksum >> (5 * (kChecksumValues - 1 - i))) & 31];
  }
  return address;
}

std::optional<Bytes> segwitV0Program(std::string_view prefix, std::string_view address) {
  // The length comparison must precede the separator test, which indexes one past the prefix.
  if (!isLowerPrefix(prefix) || address.size() > kMaxAddressLength ||
      address.size() <= prefix.size() || address.substr(0, prefix.size()) != prefix ||
      address[prefix.size()] != '1') {
    return std::nullopt;
  }
  Values values = expandedPrefix(prefix);
  const std::size_t first = values.size();  // index of the witness version
  for (const char c : address.substr(prefix.size() + 1)) {
    // The alphabet is lowercase, so an upper-case character is refused here too.
    const std::size_t position = kAlphabet.find(c);
    if (position == std::string_view::npos) return std::nullopt;
    values.push_back(static_cast<std::uint8_t>(position));
  }
  // The minimum length also keeps the subtraction in the loop bound below from cutting into the
  // version value.
  if (values.size() - first < 1 + kChecksumValues || values[first] != 0) return std::nullopt;
  if (polymod(values) != kBech32Constant) return std::nullopt;

  Bytes program;
  std::uint32_t accumulator = 0;
  std::size_t bits = 0;
  for (std::size_t i = first + 1; i < values.size() - kChecksumValues; ++i) {
    accumulator = ((accumulator << 5) | values[i]) & 0xfff;
    bits += 5;
    // Up to 7 pending bits plus 5 make 12, so one value completes at most one byte.
    if (bits >= 8) {
      bits -= 8;
      program.push_back(static_cast<std::uint8_t>(accumulator >> bits));
    }
  }
  // At most four bits of padding, all zero.
  if (bits >= 5 || (accumulator & ((1u << bits) - 1)) != 0) return std::nullopt;
  if (!isProgramSize(program.size())) return std::nullopt;
  return program;
}

std::optional<std::string> p2wshAddress(std::string_view scriptPubKeyHex) {
  const std::optional<Bytes> script = hexDecode(scriptPubKeyHex);
  if (!script || script->size() != 34 || (*script)[0] != 0x00 || (*script)[1] != 0x20) {
    return std::nullopt;
  }
  return segwitV0Address(kMainnetAddressPrefix, ByteView(*script).subspan(2));
}

}  // namespace zel
