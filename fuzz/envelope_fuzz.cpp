// The envelope checks of the public transfer: each passes its text through unchanged or refuses
// with its own failures, and an accepted return envelope gives a link whose fragment is the
// envelope text, percent-encoded with only the unreserved characters left as they are.
#include <QByteArray>
#include <QUrl>

#include "fuzz/fuzz_support.h"
#include "support/market_fixture.h"
#include "zel_escrow_desktop/public_transfer.h"

namespace {

// These are the letters, digits and nine marks that JavaScript's encodeURIComponent leaves as they
// are.
bool unreserved(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view("-_.!~*'()").find(c) != std::string_view::npos;
}

// Accepts plain unreserved characters and a percent sign with two uppercase hex digits: "%2F"
// passes, while "%2f" and a bare "/" fail.
bool strictlyEncoded(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (unreserved(text[i])) continue;
    // Two characters must follow the percent sign. For "%4" the test is 0 + 2 >= 2, which refuses,
    // so the substr below always yields both digits.
    if (text[i] != '%' || i + 2 >= text.size()) return false;
    for (const char digit : text.substr(i + 1, 2)) {
      if (!((digit >= '0' && digit <= '9') || (digit >= 'A' && digit <= 'F'))) return false;
    }
    // Skips the two digits; the loop's own step moves past the percent sign.
    i += 2;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zel;
  static const BuildSettings settings = test::fixtureSettings();
  const std::string text(fuzz::asText(data, size));

  std::string passed;
  // A refusal here or in the approval check does not end the run, so the same text still reaches
  // the return link check.
  if (fuzz::accepted([&] { passed = DesktopPublicTransfer::request(text, settings); })) {
    fuzz::require(passed == text, "a request file passes unchanged");
    fuzz::require(text.size() <= DesktopPublicTransfer::kRequestLimit, "request within its limit");
  }
  if (fuzz::accepted([&] { passed = DesktopPublicTransfer::approval(text); })) {
    fuzz::require(passed == text, "an approval passes unchanged");
    fuzz::require(text.size() <= DesktopPublicTransfer::kApprovalLimit,
                  "approval within its limit");
  }
  QUrl link;
  if (!fuzz::accepted([&] { link = DesktopPublicTransfer::returnUri(text, settings); })) return 0;
  // The fully encoded form keeps the percent escapes, which the checks on the fragment below need
  // to see.
  const std::string full = link.toString(QUrl::FullyEncoded).toStdString();
  const std::string prefix = settings.marketOrigin + "/market/signer-return#";
  fuzz::require(full.rfind(prefix, 0) == 0, "the link goes to the market's return page");
  fuzz::require(full.size() <= DesktopPublicTransfer::kReturnLinkLimit, "link within its limit");
  // The prefix check above aborts on a mismatch, so the link is at least as long as the prefix
  // here.
  const std::string fragment = full.substr(prefix.size());
  fuzz::require(strictlyEncoded(fragment), "only unreserved characters stay unencoded");
  fuzz::require(
      QByteArray::fromPercentEncoding(QByteArray::fromStdString(fragment)).toStdString() == text,
      "the fragment decodes to the envelope text");
  return 0;
}
