/*
 * Builds changed copies of a JSON document, one change per copy, and sorts them by how a review
 * callback reacts. mutationsOf walks the document recursively through collect, which appends a
 * full copy of the root for each change. sweep then runs the callback on a selection of those
 * copies and files each one as refused, failed in a foreign way, accepted by an ignore rule, or
 * falsely accepted. The four groups add up to the number tried.
 */
#include "support/mutation_sweep.h"

#include <cmath>
#include <limits>

#include "zel_market_escrow_lab/failures.h"

namespace zel::test {
namespace {

// Signed and unsigned numbers both count as "integer". The names double as mutation kinds, so the
// kind patterns of the ignore rules match against them.
const char* typeName(const Json& value) {
  if (value.is_null()) return "null";
  if (value.is_boolean()) return "boolean";
  if (value.is_number_integer()) return "integer";
  if (value.is_number_float()) return "float";
  if (value.is_string()) return "string";
  if (value.is_array()) return "array";
  return "object";
}

// The next character of the same kind, so a hex digit stays a hex digit and a letter a letter.
char nearCharacter(char c) {
  if (c >= '0' && c <= '8') return static_cast<char>(c + 1);
  if (c == '9') return '0';
  // Has to come before the a to z range, which would turn f into g and break a hex string.
  if (c == 'f') return 'a';
  if (c >= 'a' && c < 'z') return static_cast<char>(c + 1);
  if (c == 'z') return 'a';
  if (c >= 'A' && c < 'Z') return static_cast<char>(c + 1);
  if (c == 'Z') return 'A';
  // '=' becomes 'A' and everything else left becomes '=', so the result differs from the input in
  // each case.
  return c == '=' ? 'A' : '=';
}

// Null, arrays and objects have no near value and give nullopt. A string changes in its last
// character only: "main" becomes "maio".
std::optional<Json> nearValue(const Json& value) {
  if (value.is_boolean()) return Json(!value.get<bool>());
  // Tested before the signed case because is_number_integer also holds for unsigned values, and
  // those above the int64 range would not survive the signed read.
  if (value.is_number_unsigned()) return Json(value.get<std::uint64_t>() + 1);
  if (value.is_number_integer()) return Json(value.get<std::int64_t>() + 1);
  if (value.is_number_float()) return Json(value.get<double>() + 0.5);
  if (!value.is_string()) return std::nullopt;
  std::string text = value.get<std::string>();
  if (text.empty()) return Json("a");
  text.back() = nearCharacter(text.back());
  return Json(text);
}

// The value as each other type, keeping what can be kept: "250000" becomes 250000 and 250000.0,
// 5 becomes "5", an object becomes [object].
std::vector<Json> otherTypes(const Json& value) {
  std::optional<long long> number;
  if (value.is_number()) number = static_cast<long long>(value.get<double>());
  if (value.is_string()) {
    try {
      std::size_t used = 0;
      const std::string& text = value.get_ref<const std::string&>();
      const long long parsed = std::stoll(text, &used);
      // Only a string that is a number to its end counts: "12ab" parses as 12 with two of four
      // characters used and is dropped. Text that stoll rejects by throwing leaves number empty
      // too, so 0 is used below.
      if (used == text.size()) number = parsed;
    } catch (const std::exception&) {
    }
  }
  const std::string text = value.is_string() ? value.get<std::string>() : compactText(value);
  std::vector<Json> out = {Json(),
                           Json(false),
                           Json(number.value_or(0)),
                           Json(static_cast<double>(number.value_or(0)) + 0.0),
                           Json(text),
                           Json::array({value}),
                           Json::object()};
  // The seven candidates cover each type name once, so exactly one is dropped and six remain. For
  // 5 they are null, false, 5.0, "5", [5] and {}.
  std::erase_if(
      out, [&](const Json& other) { return std::string_view(typeName(other)) == typeName(value); });
  return out;
}

// Escapes a member name for a JSON pointer: "a/b" becomes "a~1b". Unescaped, the pointer would
// lead to member b inside a.
std::string escapePointer(const std::string& name) {
  std::string out;
  for (const char c : name) out += c == '~' ? "~0" : c == '/' ? "~1" : std::string(1, c);
  return out;
}

// Value is the part of root found at path; both are only read, and changes go into the copies. For
// {"a":5} the result is one removal, one near value, six other types and one added member, nine
// mutations in all.
void collect(const Json& root, const Json& value, const std::string& path,
             std::vector<Mutation>& out) {
  const Json::json_pointer pointer(path);
  const auto replaced = [&](const std::string& kind, Json replacement) {
    Mutation m{path, kind, root};
    m.document[pointer] = std::move(replacement);
    out.push_back(std::move(m));
  };
  // The root is never replaced as a whole; only its members or elements are.
  if (!path.empty()) {
    if (const auto near = nearValue(value)) replaced("near", *near);
    for (Json& other : otherTypes(value)) replaced(typeName(other), std::move(other));
  }
  if (value.is_object()) {
    for (const auto& [name, member] : value.items()) {
      const std::string at = path + "/" + escapePointer(name);
      Mutation removed{at, "remove", root};
      removed.document[pointer].erase(name);
      out.push_back(std::move(removed));
      collect(root, member, at, out);
    }
    Mutation added{path + "/zelExtra", "add", root};
    added.document[pointer]["zelExtra"] = "";
    out.push_back(std::move(added));
  } else if (value.is_array()) {
    for (std::size_t i = 0; i < value.size(); ++i) {
      const std::string at = path + "/" + std::to_string(i);
      Mutation removed{at, "remove", root};
      removed.document[pointer].erase(i);
      out.push_back(std::move(removed));
      collect(root, value[i], at, out);
    }
    // The added element repeats the last one, so it has a plausible shape. An empty array has
    // nothing to repeat and gets no addition.
    if (!value.empty()) {
      Mutation added{path + "/" + std::to_string(value.size()), "add", root};
      added.document[pointer].push_back(value.back());
      out.push_back(std::move(added));
    }
  }
}

// Both patterns must match the whole text, so a rule for "/a" does not cover "/a/b".
bool isIgnored(const Mutation& m, const std::vector<Ignored>& ignored) {
  for (const Ignored& rule : ignored) {
    if (std::regex_match(m.path, rule.path) && std::regex_match(m.kind, rule.kinds)) return true;
  }
  return false;
}

}  // namespace

std::vector<Mutation> mutationsOf(const Json& document) {
  std::vector<Mutation> out;
  collect(document, document, "", out);
  return out;
}

SweepResult sweep(const Json& document,
                  const std::function<void(Json&, const std::string&)>& review,
                  const std::vector<Ignored>& ignored, std::size_t stride) {
  SweepResult result;
  std::vector<Mutation> all = mutationsOf(document);
  result.mutations = static_cast<int>(all.size());
  // A stride of 0 would never advance, so it must be at least 1. With nine mutations and stride 4,
  // the ones at 0, 4 and 8 are tried.
  for (std::size_t i = 0; i < all.size(); i += stride) {
    Mutation& m = all[i];
    ++result.tried;
    const std::string name = m.path + " " + m.kind;
    try {
      // The callback gets the copy by reference and may reseal it in place before reviewing it.
      review(m.document, m.path);
    } catch (const FormatFailure&) {
      ++result.refused;
      continue;
    } catch (const TypeFailure&) {
      ++result.refused;
      continue;
    } catch (const StateFailure&) {
      ++result.refused;
      continue;
    } catch (const Json::parse_error&) {
      ++result.refused;
      continue;
    } catch (const std::exception& other) {
      result.foreignFailures.push_back(name + ": " + other.what());
      continue;
    }
    // Reached only when the review returned normally. A mutation that matches an ignore rule but
    // was refused is counted as refused.
    if (isIgnored(m, ignored)) {
      ++result.ignoredAccepted;
    } else {
      result.falseAccepts.push_back(name);
    }
  }
  return result;
}

}  // namespace zel::test
