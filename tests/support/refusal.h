#pragma once
// Assertion that a call was refused with one of the signer's own failures.
#include <gtest/gtest.h>

#include <string_view>

#include "zel_market_escrow_lab/failures.h"

namespace zel::test {

// Passes when the call is refused with one of the signer's failures carrying the message (any
// message when empty). Any other exception, a reader exception included, is a test failure.
template <typename F>
::testing::AssertionResult refused(F&& call, std::string_view message = {}) {
  try {
    call();
  } catch (const FormatFailure& failure) {
    if (message.empty() || failure.what() == message) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "refused with \"" << failure.what() << "\"";
  } catch (const StateFailure& failure) {
    if (message.empty() || failure.what() == message) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "state failure \"" << failure.what() << "\"";
  } catch (const TypeFailure& failure) {
    if (message.empty()) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "type failure \"" << failure.what() << "\"";
  } catch (const std::exception& other) {
    return ::testing::AssertionFailure() << "foreign exception: " << other.what();
  }
  return ::testing::AssertionFailure() << "accepted";
}

}  // namespace zel::test
