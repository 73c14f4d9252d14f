#pragma once
// The purchase contract review and the static checks other documents share with it.
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "zel_escrow_rehearsal/shared_order.h"

namespace zel {

inline constexpr std::string_view kContractMismatch = "Production contract review mismatch.";

class ProductionContractReview {
 public:
  static std::uint64_t sats(const Json& value);
  static bool hex(const Json& value);
  static std::string digest(const Json& value);
  static void exact(const Json& object, std::initializer_list<std::string_view> names);
  static void origin(const BuildSettings& settings);
};

}  // namespace zel
