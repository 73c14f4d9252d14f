#pragma once
// The outer checks of the three public documents exchanged with the market website by hand:
// the request file, the public approval and the return envelope with its return link. The
// envelope's schema and shape live here alone: the transfer panel builds it with returnEnvelope.
// Every check takes the document's text (UTF-8) and returns it unchanged, or the link built from
// it, or throws FormatFailure with one fixed sentence. Nothing here keeps state.
#include <QUrl>
#include <cstddef>
#include <map>
#include <string>
#include <string_view>

#include "zel_escrow_rehearsal/documents/shared_order.h"

namespace zel {

class DesktopPublicTransfer {
 public:
  // Byte limits of the UTF-8 texts, and the character limit of the finished link.
  static constexpr std::size_t kRequestLimit = 100000;
  static constexpr std::size_t kApprovalLimit = 24000;
  static constexpr std::size_t kReturnLinkLimit = 32000;

  // Decodes a text of at most `limit` UTF-8 bytes whose top level is a JSON object.
  // "Public file too large" above the limit; the reader's own failure for bad JSON;
  // TypeFailure when the top level is not an object.
  static std::map<std::string, Json> object(std::string_view text, std::size_t limit);

  // A request file: exactly schema, origin (the market origin), role (this signer's role) and
  // a request object. Returns the text unchanged; "Wrong public request" otherwise.
  static std::string request(std::string_view text, const BuildSettings& settings);

  // A public approval: its schema is one of the approval tags. "Not a public approval" otherwise.
  static std::string approval(std::string_view text);

  // A return envelope of three members (schema, result, sellerId null or text) whose result is
  // a public approval. Gives the market's return page with the percent-encoded envelope text in
  // the fragment. "Wrong return envelope", the approval failures, or "Return too large".
  static QUrl returnUri(std::string_view text, const BuildSettings& settings);

  // The return envelope this signer writes around an approval's text, as compact text: schema,
  // the approval read back as JSON, sellerId null. Only the reader's failures; returnUri makes
  // the checks.
  static std::string returnEnvelope(std::string_view approvalText);

  // Percent encoding of the UTF-8 bytes with the character set of encodeURIComponent: ASCII
  // letters, digits and - _ . ! ~ * ' ( ) stay, every other byte becomes %XX (uppercase hex).
  static std::string percentEncode(std::string_view text);
};

}  // namespace zel
