/*
 * Brings a buyer's approval, however it was handed over, to one JSON object. A link is checked,
 * percent-decoded and parsed as an envelope; other text is parsed directly and unwrapped if it
 * turns out to be such an envelope. All routes end in the same shape and size checks. Each step
 * relies on the checks before it having stopped bad input, so their order matters. What the
 * approval says is not judged here.
 */
#include "rehearsal_market/returned_approval.h"

namespace zel::rehearsal {
namespace {

constexpr std::string_view kReturnSchema = "zel-signer-return-v1";

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Turns a parser error into a failed check under the given name. fail must not return, as there is
// no value to give back.
Json parsed(CheckList& checks, std::string_view text, std::string_view check) {
  try {
    return parseJson(text);
  } catch (const std::exception&) {
    checks.fail(check, "not JSON text (or not UTF-8)");
  }
}

std::string envelopeFromLink(CheckList& checks, std::string_view link,
                             const BuildSettings& settings) {
  const std::string page = settings.marketOrigin + std::string(kReturnPath);
  // The length is tested first, so an oversized link is never decoded.
  checks.require(link.size() <= kReturnLinkLimit, "return link size",
                 std::to_string(link.size()) + " characters",
                 "longer than " + std::to_string(kReturnLinkLimit) + " characters");
  // An exact prefix match, so another scheme, host or letter case fails. A link shorter than the
  // page fails too, which keeps the substr below within range.
  checks.require(link.substr(0, page.size()) == page, "return page", page + "…",
                 "the link does not open " + page + " (the rehearsal market's return page)");
  const auto envelope = percentDecode(link.substr(page.size()));
  checks.require(envelope.has_value(), "percent encoding", "every escape is %XX",
                 "the fragment holds a broken %-escape");
  return *envelope;
}

Json resultOfEnvelope(CheckList& checks, const Json& envelope) {
  checks.members(envelope, {"schema", "result", "sellerId"}, "return envelope");
  checks.equals(envelope, "schema", kReturnSchema, "return envelope schema");
  checks.require(envelope.at("sellerId").is_null(), "return envelope seller",
                 "sellerId is null, as a buyer's signer writes it", "sellerId is not null");
  checks.require(envelope.at("result").is_object(), "return envelope result", "an object",
                 "result is not a JSON object");
  return envelope.at("result");
}

}  // namespace

Json approvalFromInput(CheckList& checks, std::string_view input, const BuildSettings& settings) {
  const std::string_view text = trimmed(input);
  const bool link = text.substr(0, 8) == "https://" || text.substr(0, 7) == "http://";
  Json approval;
  if (link) {
    const std::string envelope = envelopeFromLink(checks, text, settings);
    approval = resultOfEnvelope(checks, parsed(checks, envelope, "return envelope"));
  } else {
    approval = parsed(checks, text, "approval file");
    // A pasted return envelope is unwrapped as a link's would be.
    if (member(approval, "schema") == Json(kReturnSchema)) {
      approval = resultOfEnvelope(checks, approval);
    }
  }
  checks.require(approval.is_object(), "approval", "a JSON object", "not a JSON object");
  // Measured on the approval alone, written out again, so neither the envelope nor the link's
  // escapes count toward the limit.
  const std::size_t size = compactText(approval).size();
  checks.require(size <= kApprovalLimit, "approval size", std::to_string(size) + " bytes",
                 "larger than " + std::to_string(kApprovalLimit) + " bytes");
  return approval;
}

// Decodes once and leaves "+" as it is: "%257B" becomes "%7B", not "{". One broken escape voids
// the whole text.
std::optional<std::string> percentDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    // An escape needs three characters; "%4" at the end leaves only two.
    if (text.size() - i < 3) return std::nullopt;
    const int high = hexValue(text[i + 1]);
    const int low = hexValue(text[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    // For "%7B" this is 7 * 16 + 11 = 123, the code of "{". The loop's own increment then passes
    // the third character.
    out += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return out;
}

// Returns a view into the caller's text, which must outlive it. Text of nothing but spaces gives
// an empty view.
std::string_view trimmed(std::string_view text) {
  constexpr std::string_view kSpace = " \t\r\n";
  const auto first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  // For " ab\n" first is 1 and the last match 2, so the length is 2 - 1 + 1 = 2.
  return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

}  // namespace zel::rehearsal
