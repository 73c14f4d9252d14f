#pragma once
// The signer's one family of failures. what() is always the fixed sentence of the rule that
// refused; no failure carries detail about which check failed. The identity's own failure, whose
// sentences the home screen shows, belongs to the identity (production_identity.h).
#include <stdexcept>

namespace zel {

// A document, PSBT or envelope rule refused the input.
class FormatFailure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Wrong state for the operation, or an operation cancelled by locking.
class StateFailure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Invalid storage names or record sizes.
class ArgumentFailure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A JSON value of the wrong type.
class TypeFailure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace zel
