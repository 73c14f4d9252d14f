/*
 * Checks the JSON texts exchanged with the market and turns an approval into a link back to it.
 * Each check starts in object, which caps the size and splits the top level into members; request
 * and approval then return the accepted text unchanged. returnEnvelope wraps an approval, and
 * returnUri checks such an envelope, including the approval inside, before encoding it into the
 * link. Refusals are thrown as FormatFailure, and JSON that is not an object as TypeFailure.
 */
#include "zel_escrow_desktop/public_transfer.h"

#include <algorithm>
#include <array>

#include "zel_escrow_desktop/qt_text.h"
#include "zel_market_escrow_lab/failures.h"

namespace zel {
namespace {

constexpr std::string_view kTooLarge = "Public file too large";
constexpr std::string_view kWrongRequest = "Wrong public request";
constexpr std::string_view kNotApproval = "Not a public approval";
constexpr std::string_view kWrongEnvelope = "Wrong return envelope";
constexpr std::string_view kReturnTooLarge = "Return too large";

constexpr std::string_view kRequestSchema = "zel-signer-transfer-v1";
// The return envelope: these three members, written in this order.
constexpr std::string_view kReturnSchema = "zel-signer-return-v1";
constexpr const char* kReturnSchemaMember = "schema";
constexpr const char* kReturnResultMember = "result";
constexpr const char* kReturnSellerMember = "sellerId";
constexpr std::size_t kReturnMembers = 3;
// Everything after # is the URL fragment, which browsers do not send to the server.
constexpr std::string_view kReturnPath = "/market/signer-return#";

// Tags must match exactly. A new kind of approval has to be listed here, or both approval and
// returnUri refuse it.
constexpr std::array<std::string_view, 6> kApprovalSchemas = {
    "zel-signer-selection-v1",         "zel-production-contract-proof-v1",
    "zel-production-funding-proof-v1", "zel-production-resolution-proof-v1",
    "zel-production-spend-signed-v2",  "zel-order-withdrawal-signed-v1",
};

[[noreturn]] void refuse(std::string_view message) {
  throw FormatFailure(std::string(message));
}

// A member that is a string equal to `expected`.
bool textEquals(const std::map<std::string, Json>& members, const std::string& name,
                std::string_view expected) {
  const auto found = members.find(name);
  // A missing member counts as unequal, so callers need no separate presence check.
  return found != members.end() && checks::textEquals(found->second, expected);
}

bool isObjectMember(const std::map<std::string, Json>& members, const std::string& name) {
  const auto found = members.find(name);
  return found != members.end() && found->second.is_object();
}

// The same characters that JavaScript's encodeURIComponent leaves as they are.
constexpr bool keptByEncoding(unsigned char byte) {
  if ((byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9'))
    return true;
  return std::string_view("-_.!~*'()").find(static_cast<char>(byte)) != std::string_view::npos;
}

}  // namespace

std::map<std::string, Json> DesktopPublicTransfer::object(std::string_view text,
                                                          std::size_t limit) {
  // Counted in bytes and before parsing, so oversized text never reaches the parser; a text
  // exactly at the limit passes.
  if (text.size() > limit) refuse(kTooLarge);
  const Json value = parseJson(text);
  if (!value.is_object()) throw TypeFailure("Not a JSON object");
  std::map<std::string, Json> members;
  for (const auto& [name, member] : value.items()) members.emplace(name, member);
  return members;
}

std::string DesktopPublicTransfer::request(std::string_view text, const BuildSettings& settings) {
  const auto members = object(text, kRequestLimit);
  // Four members, and four names checked: together they rule out any extra member. Origin and role
  // must equal this build's settings, so a request meant for another market or role is refused.
  if (members.size() != 4 || !textEquals(members, "schema", kRequestSchema) ||
      !textEquals(members, "origin", settings.marketOrigin) ||
      !textEquals(members, "role", settings.role) || !isObjectMember(members, "request")) {
    refuse(kWrongRequest);
  }
  return std::string(text);
}

std::string DesktopPublicTransfer::approval(std::string_view text) {
  const auto members = object(text, kApprovalLimit);
  const auto schema = members.find("schema");
  if (schema == members.end() || !schema->second.is_string()) refuse(kNotApproval);
  // A reference into members, valid while that map lives; the string check above keeps get_ref
  // from throwing.
  const auto& tag = schema->second.get_ref<const std::string&>();
  if (std::find(kApprovalSchemas.begin(), kApprovalSchemas.end(), tag) == kApprovalSchemas.end())
    refuse(kNotApproval);
  return std::string(text);
}

QUrl DesktopPublicTransfer::returnUri(std::string_view text, const BuildSettings& settings) {
  const auto members = object(text, kApprovalLimit);
  if (members.size() != kReturnMembers ||
      !textEquals(members, kReturnSchemaMember, kReturnSchema) ||
      !isObjectMember(members, kReturnResultMember)) {
    refuse(kWrongEnvelope);
  }
  // Only sellerId's type is checked; the member count already holds the envelope to three.
  if (const auto seller = members.find(kReturnSellerMember);
      seller != members.end() && !seller->second.is_null() && !seller->second.is_string()) {
    refuse(kWrongEnvelope);
  }
  // Called for its exception alone. The nested result is written out as text again so that it
  // meets the same size and schema rules as a standalone approval.
  approval(compactText(members.at(kReturnResultMember)));

  // The envelope goes out exactly as it came in, not the re-written result.
  std::string link = settings.marketOrigin;
  link += kReturnPath;
  link += percentEncode(text);
  // A second limit is needed because encoding can triple the length: an envelope within
  // kApprovalLimit may still make too long a link.
  if (utf16Length(link) > kReturnLinkLimit) refuse(kReturnTooLarge);
  // StrictMode gives an invalid QUrl for a malformed link instead of repairing it.
  return QUrl(qtText(link), QUrl::StrictMode);
}

std::string DesktopPublicTransfer::returnEnvelope(std::string_view approvalText) {
  Json envelope = Json::object();
  envelope[kReturnSchemaMember] = kReturnSchema;
  // Parsed so that the result is nested as an object, which returnUri requires, and not as a
  // quoted string. The approval's schema is not checked until returnUri.
  envelope[kReturnResultMember] = parseJson(approvalText);
  envelope[kReturnSellerMember] = nullptr;
  return compactText(envelope);
}

// Works byte by byte, so a non-ASCII character becomes several escapes: "é" in UTF-8 is C3 A9 and
// gives %C3%A9.
std::string DesktopPublicTransfer::percentEncode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // The worst case is three characters per byte, so the string need not grow again.
  out.reserve(text.size() * 3);
  for (const char c : text) {
    // Where char is signed, a byte such as 0xC3 would be negative and the shift below would index
    // before kHex.
    const auto byte = static_cast<unsigned char>(c);
    if (keptByEncoding(byte)) {
      out += c;
    } else {
      out += '%';
      // High half first: "{" is 0x7B, so 7 gives '7' and 11 gives 'B', making %7B.
      out += kHex[byte >> 4];
      out += kHex[byte & 0x0F];
    }
  }
  return out;
}

}  // namespace zel
