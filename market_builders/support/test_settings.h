#pragma once
// Settings for tests, independent of what the build was configured with.
#include "zel_escrow_rehearsal/documents/shared_order.h"

namespace zel::test {

inline BuildSettings testSettings() {
  return BuildSettings{"buyer", "https://market.zel.example",
                       "0250929b74c1a04954b78b4b6035e97a5e078a5a0f28ec96d547bfee9ace803ac0",
                       "ZelMarket/Signer"};
}

}  // namespace zel::test
