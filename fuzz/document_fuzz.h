#pragma once
// The shape every review fuzz target shares. The input is a request text. It is first given to
// the review as it stands; then, when it is a JSON object, every hash and signature covering a
// changed part is recomputed as the market website would, so that byte mutations reach the rules
// behind the hash comparisons. An accepted request must still be accepted with its members in
// canonical order, since no rule depends on member order or whitespace.
#include <functional>
#include <string>

#include "fuzz/fuzz_support.h"
#include "support/reseal.h"

namespace zel::fuzz {

using Reseal = std::function<test::CopiedHashes(Json&)>;
// Parses the text with the copied hashes; throws when the review refuses.
using Review = std::function<void(const std::string&, const test::CopiedHashes&)>;

inline void fuzzDocument(const std::uint8_t* data, std::size_t size, const Reseal& reseal,
                         const test::CopiedHashes& fixtureHashes, const Review& review) {
  const std::string raw(asText(data, size));
  accepted([&] { review(raw, fixtureHashes); });

  Json document;
  if (!accepted([&] { document = parseJson(raw); }) || !document.is_object()) return;
  const test::CopiedHashes copied = reseal(document);
  const std::string sealed = compactText(document);
  if (!accepted([&] { review(sealed, copied); })) return;
  if (!accepted([&] { review(canonicalText(document), copied); })) {
    violated("an accepted request is accepted in any member order");
  }
}

}  // namespace zel::fuzz
