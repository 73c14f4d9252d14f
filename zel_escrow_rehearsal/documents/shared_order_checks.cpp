// The checks every document shares and the one JSON member reader.
#include "zel_escrow_rehearsal/documents/shared_order.h"

#include <algorithm>
#include <cstdlib>

#include "zel_market_escrow_lab/failures.h"

namespace zel {
namespace {

// Checks parsed JSON values and reads their members, turning a mismatch into a FormatFailure that
// carries the caller's message. Failed conditions go through require to fail, while helpers that
// return bool, such as isHash and textEquals, only report, so the throwing checks can be built on
// them. MemberReader binds one failure text and looks members up through find; a wrong type in
// typed is the one case it raises as TypeFailure instead. The only state kept between calls is the
// cached digest of the chain profile.
constexpr std::int64_t kMaxSafeInteger = 9007199254740991;  // 2^53 - 1

}  // namespace

namespace checks {

void fail(std::string_view failure) {
  throw FormatFailure(std::string(failure));
}

void require(bool condition, std::string_view failure) {
  if (!condition) fail(failure);
}

// Two passes are needed: the first refuses names that are not listed, the second refuses listed
// names that are absent. For names a and b, an object with a, b and c fails the first pass and one
// with only a fails the second. Member order does not matter.
void exact(const Json& object, std::initializer_list<std::string_view> names,
           std::string_view failure) {
  require(object.is_object(), failure);
  const auto listed = [&](const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
  };
  for (const auto& member : object.items()) require(listed(member.key()), failure);
  for (const std::string_view name : names) {
    require(object.find(std::string(name)) != object.end(), failure);
  }
}

std::uint64_t sats(const Json& value, std::string_view failure) {
  require(value.is_string(), failure);
  const auto& text = value.get_ref<const std::string&>();
  // The length limit runs before the digits are added up and bounds the sum; the empty test also
  // protects the read of text[0] below.
  require(!text.empty() && text.size() <= 16, failure);
  require(text == "0" || text[0] != '0', failure);
  std::uint64_t amount = 0;
  for (const char c : text) {
    require(c >= '0' && c <= '9', failure);
    amount = amount * 10 + static_cast<std::uint64_t>(c - '0');  // 16 digits cannot overflow
  }
  // Sixteen digits can still be too large: 2100000000000001 passes the length test and is refused
  // here.
  require(amount <= 2100000000000000ULL, failure);
  return amount;
}

bool isHash(const Json& value) {
  // The type is tested first because get_ref on another type throws the JSON library's own
  // exception instead of giving false.
  return value.is_string() && isHashText(value.get_ref<const std::string&>());
}

bool isHashText(std::string_view text) {
  return text.size() == 64 && isLowerHex(text);
}

const std::string& hash(const Json& value, std::string_view failure) {
  require(isHash(value), failure);
  // The reference points into the caller's value, so it must not outlive that value or a change to
  // it.
  return value.get_ref<const std::string&>();
}

void equals(const Json& value, std::string_view expected, std::string_view failure) {
  require(textEquals(value, expected), failure);
}

const std::string& text(const Json& value, std::string_view failure) {
  require(value.is_string(), failure);
  return value.get_ref<const std::string&>();
}

void bareOrigin(std::string_view origin, std::string_view failure) {
  // The text must be its own serialised https origin: "https://" host [":" port], where the
  // host is already in its normal form (lowercase, no percent escapes) and the port is
  // written only when it is not 443. User info, a path (even "/"), a query or a fragment
  // make the text differ from its origin.
  constexpr std::string_view kScheme = "https://";
  require(origin.substr(0, kScheme.size()) == kScheme, failure);
  const std::string_view authority = origin.substr(kScheme.size());
  require(authority.find_first_of("@/?#\\") == std::string_view::npos, failure);
  const std::size_t colon = authority.find(':');
  // Without a colon the count is npos, which takes the whole authority as the host.
  const std::string_view host = authority.substr(0, colon);
  require(!host.empty(), failure);
  for (const char c : host) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                       std::string_view("-._~!$&'()*+,;=").find(c) != std::string_view::npos;
    require(plain, failure);
  }
  if (colon == std::string_view::npos) return;
  const std::string_view port = authority.substr(colon + 1);
  // Five digits at most keep the sum below 100000. A colon with nothing after it and a padded port
  // such as "0443" are refused here.
  require(!port.empty() && port.size() <= 5 && (port == "0" || port[0] != '0'), failure);
  unsigned number = 0;
  for (const char c : port) {
    require(c >= '0' && c <= '9', failure);
    number = number * 10 + static_cast<unsigned>(c - '0');
  }
  require(number <= 65535 && number != 443, failure);
}

void fixedOrigin(const Json& value, const BuildSettings& settings, std::string_view failure) {
  equals(value, settings.marketOrigin, failure);
}

void chainProfileMatches(const Json& value, std::string_view failure) {
  // Computed once, on the first call. Comparing digests makes member order irrelevant, but a
  // height written as 961640.0 still differs from 961640 in canonical text.
  static const std::string expected = digest(chainProfile());
  require(digest(value) == expected, failure);
}

PublicKey compressedKey(const Json& value, std::string_view failure) {
  const auto key = PublicKey::parseHex(text(value, failure));
  require(key.has_value(), failure);
  return *key;
}

bool isOrderId(std::string_view id) {
  bool ok = id.size() == 36;
  // A wrong length leaves ok false before the loop starts, and the first bad character ends it.
  // Hyphens are required at 8, 13, 18 and 23, lowercase hex digits elsewhere.
  for (std::size_t i = 0; ok && i < id.size(); ++i) {
    ok = (i == 8 || i == 13 || i == 18 || i == 23) ? id[i] == '-' : isLowerHexDigit(id[i]);
  }
  return ok;
}

const std::string& orderId(const Json& value, std::string_view failure) {
  const std::string& id = text(value, failure);
  require(isOrderId(id), failure);
  return id;
}

std::int64_t safeInteger(const Json& value, std::string_view failure) {
  // Unsigned values come first because is_number_integer is true for them too: one of 2^63 or more
  // read as int64 would turn negative and pass the upper limit.
  if (value.is_number_unsigned()) {
    const auto number = value.get<std::uint64_t>();
    require(number <= static_cast<std::uint64_t>(kMaxSafeInteger), failure);
    return static_cast<std::int64_t>(number);
  }
  // Floats stop here. Negative integers pass, so a caller that needs zero or more tests that
  // itself, as challengeWindow does.
  require(value.is_number_integer(), failure);
  const auto number = value.get<std::int64_t>();
  require(number <= kMaxSafeInteger, failure);
  return number;
}

void challengeWindow(const Json& challenge, std::int64_t now, std::string_view failure) {
  // Fifteen minutes in milliseconds, so now and both members must use that unit.
  constexpr std::int64_t kWindow = 900000;
  const MemberReader member(failure);
  // Past 2^53 - 1 neither value can be part of a valid window, so both stay in int64.
  const std::int64_t issuedAt = safeInteger(member(challenge, "issuedAt"), failure);
  const std::int64_t expiresAt = safeInteger(member(challenge, "expiresAt"), failure);
  require(issuedAt >= 0 && expiresAt == issuedAt + kWindow, failure);
  // The end is exclusive: with issuedAt 1000 and expiresAt 901000, a now of 900999 is accepted and
  // 901000 is refused.
  require(now >= issuedAt && now < expiresAt, failure);
}

const Json* find(const Json& parent, std::string_view name) {
  if (!parent.is_object()) return nullptr;
  // The returned pointer refers to the element inside parent and is valid only while parent lives
  // unchanged.
  const auto found = parent.find(name);
  return found == parent.end() ? nullptr : &*found;
}

bool textEquals(const Json& value, std::string_view expected) {
  return value.is_string() && value.get_ref<const std::string&>() == expected;
}

bool textEquals(const Json* value, std::string_view expected) {
  return value != nullptr && textEquals(*value, expected);
}

bool isFalse(const Json& value) {
  return value.is_boolean() && !value.get<bool>();
}

bool isRole(std::string_view role) {
  return std::find(kRoles.begin(), kRoles.end(), role) != kRoles.end();
}

std::string contractKey(const Json& contract, std::string_view role) {
  const Json* keys = find(contract, "keys");
  const Json* key = keys != nullptr ? find(*keys, role) : nullptr;
  // Missing keys, a missing role and a non-string value all give the same empty text. The text is
  // not checked to be a valid key here.
  return key != nullptr && key->is_string() ? key->get<std::string>() : std::string();
}

const Json& MemberReader::operator()(const Json& parent, std::string_view name) const {
  const Json* found = find(parent, name);
  if (found == nullptr) fail(failure_);
  return *found;
}

const Json& MemberReader::typed(const Json& parent, std::string_view name,
                                Json::value_t type) const {
  const Json& value = (*this)(parent, name);
  // "Expected a JSON object.", "Expected a JSON string.", ...
  if (value.type() != type) {
    // An empty value of the wanted type is built only to obtain its type name.
    throw TypeFailure(std::string("Expected a JSON ") + Json(type).type_name() + ".");
  }
  return value;
}

const std::string& MemberReader::text(const Json& parent, std::string_view name) const {
  // The checks:: qualifier is needed because the member function text hides the free one.
  return checks::text((*this)(parent, name), failure_);
}

void MemberReader::equals(const Json& parent, std::string_view name,
                          std::string_view expected) const {
  require(textEquals((*this)(parent, name), expected), failure_);
}

void MemberReader::isFalse(const Json& parent, std::string_view name) const {
  require(checks::isFalse((*this)(parent, name)), failure_);
}

void MemberReader::role(std::string_view role) const {
  require(isRole(role), failure_);
}

}  // namespace checks
}  // namespace zel
