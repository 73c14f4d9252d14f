#pragma once
// JSON values, the canonical and display writers, and the checks every document shares.
#include <array>
#include <cstdint>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "zel_market_escrow_lab/crypto.h"

namespace zel {

using Json = nlohmann::ordered_json;

// Constants of the build, passed to whatever needs them so tests can use their own.
struct BuildSettings {
  std::string role;             // "buyer" in this build
  std::string marketOrigin;     // bare https origin
  std::string marketPublicKey;  // 66 lowercase hex digits
  std::string dataFolder;       // below the local application data folder
};

// The fixed chain profile object, in its written member order.
const Json& chainProfile();

// Reads RFC 8259 JSON as nlohmann's reader does (a leading byte order mark skipped, a repeated
// name keeping its first place and last value), and also an escaped surrogate that is not half
// of a pair: kept as that one UTF-16 unit, written in three bytes as nextCodePoint reads it.
// Every refusal is a Json::parse_error: syntax, raw bytes that are not UTF-8, a NUL byte,
// nesting deeper than 512 levels, a number beyond the range of a double.
Json parseJson(std::string_view text);

// Orders by UTF-16 code units, shorter first on a common prefix.
bool utf16Less(std::string_view a, std::string_view b);

// Recursively sorts object members by UTF-16 code units; arrays keep their order.
Json sortedJson(const Json& value);
// Compact text in the value's own member order: no whitespace, the signer's escapes,
// ECMAScript-style shortest floats with ".0" on whole values below 1e21.
std::string compactText(const Json& value);
// compactText(sortedJson(value)): the text that is hashed and signed.
std::string canonicalText(const Json& value);
// canonicalText for a value that holds secret text (an unsealed record), written in wiping
// memory: no part of it is left behind in freed memory.
SecretText canonicalSecretText(const Json& value);
// Lowercase hex SHA-256 of the canonical text's UTF-8 bytes.
std::string digest(const Json& value);
// The 32 bytes that digest(value) spells in hex: the hash a signature or tweak uses.
Hash32 digestBytes(const Json& value);
// Display text, indented by two spaces, member order kept.
std::string displayText(const Json& value);

// The shared document checks. Each raises FormatFailure carrying the caller's own message.
namespace checks {

[[noreturn]] void fail(std::string_view failure);
void require(bool condition, std::string_view failure);

// The member set of an object equals the given names.
void exact(const Json& object, std::initializer_list<std::string_view> names,
           std::string_view failure);
// A string "^(0|[1-9][0-9]{0,15})$" of at most 2100000000000000.
std::uint64_t sats(const Json& value, std::string_view failure);
// A string "^[a-f0-9]{64}$".
[[nodiscard]] bool isHash(const Json& value);
[[nodiscard]] bool isHashText(std::string_view text);
const std::string& hash(const Json& value, std::string_view failure);
// A string of the exact given text.
void equals(const Json& value, std::string_view expected, std::string_view failure);
// A string member of an object; refuses other types.
const std::string& text(const Json& value, std::string_view failure);
// The market origin setting is a bare https origin.
void bareOrigin(std::string_view origin, std::string_view failure);
// The value equals the market origin exactly.
void fixedOrigin(const Json& value, const BuildSettings& settings, std::string_view failure);
// digest(value) equals digest(chainProfile()).
void chainProfileMatches(const Json& value, std::string_view failure);
// "^0[23][a-f0-9]{64}$" on the curve.
PublicKey compressedKey(const Json& value, std::string_view failure);
// Lowercase UUID layout.
[[nodiscard]] bool isOrderId(std::string_view text);
const std::string& orderId(const Json& value, std::string_view failure);
// An integer (never a float) no greater than 2^53 - 1.
std::int64_t safeInteger(const Json& value, std::string_view failure);
// issuedAt/expiresAt integers, 15 minutes apart, issuedAt <= now < expiresAt.
void challengeWindow(const Json& challenge, std::int64_t now, std::string_view failure);
// digest of the document without hashMember equals that member's value.
void selfHash(const Json& document, std::string_view hashMember, std::string_view failure);

// The member when present; nothing when it is absent or the parent is not an object.
const Json* find(const Json& parent, std::string_view name);
// A string of exactly the expected text; false for nothing.
[[nodiscard]] bool textEquals(const Json& value, std::string_view expected);
[[nodiscard]] bool textEquals(const Json* value, std::string_view expected);
// The JSON value false.
[[nodiscard]] bool isFalse(const Json& value);
// The three roles, in the order documents list them.
inline constexpr std::array<std::string_view, 3> kRoles{"buyer", "seller", "market"};
[[nodiscard]] bool isRole(std::string_view role);
// The identity key text the contract's keys give for role; empty when there is no such text.
std::string contractKey(const Json& contract, std::string_view role);

// Member reads bound to one document's failure. Members are looked up, never indexed, so a
// hostile document reaches no reader exception: a missing member, or a parent that is not an
// object, raises the document's failure; a member that must hold an object (or another JSON
// type named by the caller) but holds something else is a TypeFailure.
class MemberReader {
 public:
  explicit constexpr MemberReader(std::string_view failure) noexcept : failure_(failure) {}

  const Json& operator()(const Json& parent, std::string_view name) const;
  const Json& typed(const Json& parent, std::string_view name, Json::value_t type) const;
  const Json& object(const Json& parent, std::string_view name) const {
    return typed(parent, name, Json::value_t::object);
  }
  // A string member; any other value is the failure.
  const std::string& text(const Json& parent, std::string_view name) const;
  // A string member of exactly the expected text.
  void equals(const Json& parent, std::string_view name, std::string_view expected) const;
  // A member holding false.
  void isFalse(const Json& parent, std::string_view name) const;
  // One of the three roles.
  void role(std::string_view role) const;

 private:
  std::string_view failure_;
};

}  // namespace checks
}  // namespace zel
