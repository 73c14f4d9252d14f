#pragma once
// The named checks of one approval, printed as they pass; the first that fails ends the run
// with its name and the reason, so the user sees exactly which check refused the approval.
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>

#include "zel_escrow_rehearsal/documents/shared_order.h"
#include "zel_market_escrow_lab/crypto.h"

namespace zel::rehearsal {

class CheckFailed : public std::runtime_error {
 public:
  CheckFailed(std::string check, const std::string& reason)
      : std::runtime_error(reason), check_(std::move(check)) {}
  const std::string& check() const noexcept { return check_; }

 private:
  std::string check_;
};

class CheckList {
 public:
  explicit CheckList(std::ostream& out) : out_(out) {}

  // Prints the passed check with what it established.
  void pass(std::string_view check, std::string_view established);
  [[noreturn]] void fail(std::string_view check, std::string_view reason);
  void require(bool holds, std::string_view check, std::string_view established,
               std::string_view reason);

  // The value is an object with exactly these members.
  void members(const Json& value, std::initializer_list<std::string_view> names,
               std::string_view check);
  // The member is a string equal to expected.
  void equals(const Json& object, std::string_view member, std::string_view expected,
              std::string_view check);
  // A canonical base64, strict DER, low-S signature of the digest under the key.
  void signature(const Json& value, const PublicKey& key, const Hash32& digest,
                 std::string_view check, std::string_view whose);
  // The same for the DER bytes themselves.
  void derSignature(ByteView der, const PublicKey& key, const Hash32& digest,
                    std::string_view check, std::string_view whose);

 private:
  std::ostream& out_;
};

// A member of an object, or null when the value is no object or lacks it.
const Json& member(const Json& object, std::string_view name);
// The text of a string value, or "" for any other value.
std::string textOf(const Json& value);
// The key's hex cut for display: its first 12 digits and an ellipsis.
std::string shortKey(std::string_view hex);

}  // namespace zel::rehearsal
