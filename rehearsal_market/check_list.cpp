/*
 * Prints the result of each check as it is made and turns the first failure into an exception. The
 * larger checks all end in pass or fail, and because fail never returns, code after a failed test
 * can rely on what was tested. The free functions below read untrusted JSON without throwing on a
 * missing member or a wrong type.
 */
#include "rehearsal_market/check_list.h"

#include <algorithm>
#include <set>

namespace zel::rehearsal {

void CheckList::pass(std::string_view check, std::string_view established) {
  out_ << "  ok      " << check << ": " << established << '\n';
}

void CheckList::fail(std::string_view check, std::string_view reason) {
  // Printed before the throw, so the failed check appears in its place under the ones that passed.
  out_ << "  FAILED  " << check << ": " << reason << '\n';
  throw CheckFailed(std::string(check), std::string(reason));
}

void CheckList::require(bool holds, std::string_view check, std::string_view established,
                        std::string_view reason) {
  if (!holds) fail(check, reason);
  pass(check, established);
}

void CheckList::members(const Json& value, std::initializer_list<std::string_view> names,
                        std::string_view check) {
  if (!value.is_object()) fail(check, "not a JSON object");
  // Extra and missing names are both collected before reporting, and extra ones are reported
  // first. With a and b expected and a and c given, the failure names c.
  const std::set<std::string, std::less<>> expected(names.begin(), names.end());
  std::string extra;
  // Names come from the approval: written as JSON, so no control character reaches the terminal.
  for (const auto& [name, ignored] : value.items()) {
    if (!expected.contains(name)) extra += " " + compactText(Json(name));
  }
  std::string missing;
  for (const std::string& name : expected) {
    if (!value.contains(name)) missing += " " + name;
  }
  if (!extra.empty()) fail(check, "unexpected member(s):" + extra);
  if (!missing.empty()) fail(check, "missing member(s):" + missing);
  pass(check, "exactly the " + std::to_string(names.size()) + " expected members");
}

void CheckList::equals(const Json& object, std::string_view name, std::string_view expected,
                       std::string_view check) {
  // A missing member comes back as null and fails the string test below, so absence needs no case
  // of its own. That test must precede get_ref, which throws on another type.
  const Json& value = member(object, name);
  if (!value.is_string()) fail(check, std::string(name) + " is not a text");
  if (value.get_ref<const std::string&>() != expected) {
    fail(check, std::string(name) + " is " + compactText(value) + ", expected \"" +
                    std::string(expected) + "\"");
  }
  pass(check, std::string(expected));
}

void CheckList::signature(const Json& value, const PublicKey& key, const Hash32& digest,
                          std::string_view check, std::string_view whose) {
  // The limit is applied before decoding. A DER signature of 72 bytes takes 96 base64 characters,
  // so it fits.
  if (!value.is_string() || value.get_ref<const std::string&>().size() > 100) {
    fail(check, "the signature is not a text of at most 100 characters");
  }
  const auto der = base64Decode(value.get_ref<const std::string&>());
  if (!der) fail(check, "the signature is not canonical padded base64");
  derSignature(*der, key, digest, check, whose);
}

void CheckList::derSignature(ByteView der, const PublicKey& key, const Hash32& digest,
                             std::string_view check, std::string_view whose) {
  if (!parseStrictDer(der)) fail(check, "the signature is not strict DER");
  if (!verifyDigestSignature(key, digest, der, LowS::required)) {
    // The second verification only chooses the wording. A signature that passes with high S
    // allowed is still refused.
    fail(check, verifyDigestSignature(key, digest, der, LowS::allowed)
                    ? "the signature has a high S value (only low S is accepted)"
                    : "the signature does not verify under " + std::string(whose) + " " +
                          shortKey(key.hex()));
  }
  pass(check, "verifies under " + std::string(whose) + " " + shortKey(key.hex()));
}

const Json& member(const Json& object, std::string_view name) {
  // Static, so the returned reference stays valid after the call.
  static const Json none;
  if (!object.is_object()) return none;
  const auto found = object.find(std::string(name));
  return found == object.end() ? none : *found;
}

std::string textOf(const Json& value) {
  return value.is_string() ? value.get<std::string>() : std::string();
}

std::string shortKey(std::string_view hex) {
  // substr accepts a text shorter than 12 characters, so an empty or cut key can be displayed too.
  return std::string(hex.substr(0, 12)) + "…";
}

}  // namespace zel::rehearsal
