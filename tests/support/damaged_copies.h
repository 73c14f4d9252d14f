#pragma once
// Damaged copies of an encoding, for tests of readers that must refuse cleanly (or read back
// exactly) whatever bytes they are given: cut short, one byte replaced, one bit flipped. Each
// copy is labelled with its damage, for SCOPED_TRACE.
//
//   for (const auto& [label, bytes] : test::damagedCopies(base)) {
//     SCOPED_TRACE(label);
//     check(bytes);
//   }
//
// Works on any byte sequence with value semantics: Bytes, std::string.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace zel::test {

template <class Sequence>
struct Damaged {
  std::string label;
  Sequence bytes;
};

// The values readers most often mishandle: zero and one, small counts, the sign edges and the
// markers of the longer compact-size forms.
inline constexpr std::array<std::uint8_t, 10> kEdgeBytes{0x00, 0x01, 0x02, 0x21, 0x7f,
                                                         0x80, 0xfc, 0xfd, 0xfe, 0xff};

// Every proper prefix whose length is a multiple of `step`, shortest first: "cut to 12".
template <class Sequence>
std::vector<Damaged<Sequence>> truncations(const Sequence& bytes, std::size_t step = 1) {
  std::vector<Damaged<Sequence>> out;
  for (std::size_t length = 0; length < bytes.size(); length += step) {
    out.push_back({"cut to " + std::to_string(length),
                   Sequence(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(length))});
  }
  return out;
}

// One byte at a time replaced by each value that differs from it: "byte 7 set to 0xfd".
template <class Sequence>
std::vector<Damaged<Sequence>> byteChanges(const Sequence& bytes,
                                           std::span<const std::uint8_t> values = kEdgeBytes) {
  std::vector<Damaged<Sequence>> out;
  for (std::size_t at = 0; at < bytes.size(); ++at) {
    for (const std::uint8_t value : values) {
      if (static_cast<std::uint8_t>(bytes[at]) == value) continue;
      char hex[5];
      std::snprintf(hex, sizeof hex, "0x%02x", value);
      Sequence changed = bytes;
      changed[at] = static_cast<typename Sequence::value_type>(value);
      out.push_back({"byte " + std::to_string(at) + " set to " + hex, std::move(changed)});
    }
  }
  return out;
}

// Every truncation, then every byte change.
template <class Sequence>
std::vector<Damaged<Sequence>> damagedCopies(const Sequence& bytes) {
  std::vector<Damaged<Sequence>> out = truncations(bytes);
  std::vector<Damaged<Sequence>> changes = byteChanges(bytes);
  out.insert(out.end(), std::make_move_iterator(changes.begin()),
             std::make_move_iterator(changes.end()));
  return out;
}

// A copy with the lowest bit of the byte at `at` inverted.
template <class Sequence>
Sequence flipped(Sequence bytes, std::size_t at) {
  bytes.at(at) ^= 0x01;
  return bytes;
}

}  // namespace zel::test
