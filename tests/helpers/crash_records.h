#pragma once
// The records of the key store's crash-consistency test, shared by the test and the writer
// process it kills: record i has a fixed namespace and a text whose length varies with i, so
// every file the test finds can be compared with exactly what was saved.
#include <cstddef>
#include <string>

#include "zel_market_escrow_lab/crypto.h"

namespace zel::test {

inline std::string crashNamespace(std::size_t index) {
  return "zel_production_identity_v1_" +
         hexEncode(sha256(asBytes("crash record " + std::to_string(index))));
}

inline std::string crashText(std::size_t index) {
  std::string text = "record " + std::to_string(index) + " ";
  text.append(1 + (index * 397) % 6000, static_cast<char>('a' + index % 26));
  return text;
}

}  // namespace zel::test
