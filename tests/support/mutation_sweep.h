#pragma once
// Every single-step mutation of a JSON document: each leaf changed to a near value and to each
// other JSON type, each container turned into each other type, each member or element removed,
// one member added to each object and one element to each array. Each mutation names the JSON
// pointer it changed, which the resealing keeps as it is.
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "zel_escrow_rehearsal/documents/shared_order.h"

namespace zel::test {

struct Mutation {
  std::string path;  // JSON pointer of the changed, removed or added value
  std::string kind;  // "near", a type name, "remove" or "add"
  Json document;
};

std::vector<Mutation> mutationsOf(const Json& document);

// A mutation the document's rules deliberately let through: a value that is only hashed, or
// free within its rule (a nonce, a time inside its window).
struct Ignored {
  std::regex path;
  std::regex kinds;
};

struct SweepResult {
  int mutations = 0;  // all the document has
  int tried = 0;
  int refused = 0;
  int ignoredAccepted = 0;
  std::vector<std::string> falseAccepts;  // path and kind of each
  std::vector<std::string> foreignFailures;
};

// Tries every stride-th mutation of the document (every one with stride 1): reseal (pins = the
// mutated path) and review it. A review that returns is an accept; one refused with any failure
// but a signer or reader failure is recorded as foreign.
SweepResult sweep(const Json& document,
                  const std::function<void(Json&, const std::string&)>& review,
                  const std::vector<Ignored>& ignored, std::size_t stride = 1);

}  // namespace zel::test
