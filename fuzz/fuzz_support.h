#pragma once
// Shared pieces of the fuzz targets: the property check that stops the run, and the rule that
// only the signer's own failures may leave a parse.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string_view>

#include "zel_escrow_rehearsal/documents/shared_order.h"
#include "zel_market_escrow_lab/failures.h"

namespace zel::fuzz {

// A broken property is a finding: print it and abort, so libFuzzer keeps the input.
[[noreturn]] inline void violated(const char* property) {
  std::fprintf(stderr, "fuzz property violated: %s\n", property);
  std::abort();
}

inline void require(bool condition, const char* property) {
  if (!condition) violated(property);
}

inline std::string_view asText(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

[[noreturn]] inline void unexpected(const std::exception& failure) {
  std::fprintf(stderr, "foreign exception: %s\n", failure.what());
  violated("only the signer's own failures escape");
}

// Runs the call; true when it returned, false when it was refused with one of the signer's own
// failures or the JSON reader's own refusal. Any other exception is a finding.
template <typename F>
bool accepted(F&& call) {
  try {
    call();
    return true;
  } catch (const FormatFailure&) {
  } catch (const TypeFailure&) {
  } catch (const StateFailure&) {
  } catch (const ArgumentFailure&) {
  } catch (const Json::parse_error&) {
  } catch (const std::exception& other) {
    unexpected(other);
  }
  return false;
}

}  // namespace zel::fuzz
