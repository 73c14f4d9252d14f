#pragma once
// The signer's one family of failures. what() is always the fixed sentence of the rule that
// refused; no failure carries detail about which check failed.
#include <stdexcept>
#include <string>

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

// Declared in the order the home screen relies on.
enum class IdentityProblem {
  passphrase,
  backup,
  role,
  origin,
  format,
  decrypt,
  read,
  write,
  verifyWrite
};

const char* identityProblemName(IdentityProblem problem);
const char* identityProblemMessage(IdentityProblem problem);

class IdentityFailure : public std::exception {
 public:
  explicit IdentityFailure(IdentityProblem problem);
  IdentityProblem problem() const noexcept { return problem_; }
  // The user-facing sentence of the problem.
  const char* message() const noexcept { return identityProblemMessage(problem_); }
  // "Identity check: " followed by the member name.
  const char* what() const noexcept override { return text_.c_str(); }

 private:
  IdentityProblem problem_;
  std::string text_;
};

}  // namespace zel
