// The canonical, compact and display writers and the digest.
#include "zel_escrow_rehearsal/documents/shared_order.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "zel_market_escrow_lab/failures.h"

namespace zel {
namespace {

// Wipes every buffer it gives back, so text that grows by reallocation leaves no unwiped copy of
// its earlier part in freed memory.
template <typename T>
struct WipingAllocator {
  using value_type = T;
  WipingAllocator() = default;
  // Containers may convert the allocator to another element type. There is no state to carry over.
  template <typename U>
  WipingAllocator(const WipingAllocator<U>&) noexcept {}
  T* allocate(std::size_t n) { return std::allocator<T>().allocate(n); }
  void deallocate(T* data, std::size_t n) noexcept {
    // The wipe must come before the memory is given back; n counts elements, so it is scaled to
    // bytes.
    wipeMemory(data, n * sizeof(T));
    std::allocator<T>().deallocate(data, n);
  }
  // Any instance can free what another allocated, which lets strings hand buffers over on a move.
  friend bool operator==(const WipingAllocator&, const WipingAllocator&) noexcept { return true; }
};
using WipedText = std::basic_string<char, std::char_traits<char>, WipingAllocator<char>>;

// These two strings are parallel: the position found in the first picks the letter in the second.
// A newline is at index 4, where the second holds n. Change both together.
constexpr std::string_view kShortEscapes = "\"\\\b\t\n\f\r";
constexpr std::string_view kEscapeLetters = "\"\\btnfr";

template <typename Out>
void appendUnitEscape(Out& out, char32_t unit) {
  const char escape[6] = {'\\',
                          'u',
                          kLowerHexDigits[(unit >> 12) & 0xF],
                          kLowerHexDigits[(unit >> 8) & 0xF],
                          kLowerHexDigits[(unit >> 4) & 0xF],
                          kLowerHexDigits[unit & 0xF]};
  out.append(escape, sizeof escape);
}

// Plain characters are copied in runs; only escapes and repairs are written one by one.
template <typename Out>
void writeString(Out& out, std::string_view text) {
  out.push_back('"');
  std::size_t run = 0;
  std::size_t i = 0;
  // The bytes from run up to i are pending plain text. A flush must happen before anything else is
  // written, or the output would be out of order.
  const auto flush = [&] { out.append(text.data() + run, i - run); };
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\' && c < 0x80) {
      ++i;
      continue;
    }
    if (c < 0x80) {
      flush();
      out.push_back('\\');
      const std::size_t known = kShortEscapes.find(static_cast<char>(c));
      if (known != std::string_view::npos) {
        out.push_back(kEscapeLetters[known]);
      } else {
        out.append("u00");
        out.push_back(kLowerHexDigits[c >> 4]);
        out.push_back(kLowerHexDigits[c & 0xF]);
      }
      run = ++i;
      continue;
    }
    std::size_t end = i;
    const char32_t point = nextCodePoint(text, end);
    const bool surrogate = point >= 0xD800 && point <= 0xDFFF;
    if (point != kReplacementCharacter && !surrogate) {
      i = end;  // well-formed character: stays in the run
      continue;
    }
    if (point == kReplacementCharacter && end - i == 3) {
      i = end;  // U+FFFD itself
      continue;
    }
    flush();
    if (surrogate) {
      std::size_t after = end;
      // Only a high half looks ahead for a partner. The lookahead moves after, not end, so if no
      // low half follows, the next character is read again on its own.
      const char32_t low = point <= 0xDBFF && end < text.size() ? nextCodePoint(text, after) : 0;
      if (low >= 0xDC00 && low <= 0xDFFF) {
        // Two halves stored separately are joined into one ordinary character: 0xD83D and 0xDE00
        // give 0x10000 + 0xF400 + 0x200 = 0x1F600. A half without a partner is written as an
        // escape instead.
        appendUtf8(out, 0x10000 + ((point - 0xD800) << 10) + (low - 0xDC00));
        end = after;
      } else {
        appendUnitEscape(out, point);
      }
    } else {
      appendUtf8(out, kReplacementCharacter);
    }
    // The next run starts after the bytes just replaced, so they are not copied again.
    run = i = end;
  }
  flush();
  out.push_back('"');
}

// ECMAScript Number::toString over the shortest round-trip digits, with ".0" on whole values
// below 1e21. Negative zero is written as zero, as ECMAScript does.
template <typename Out>
void writeFloat(Out& out, double value) {
  if (!std::isfinite(value)) {
    out.append("null");  // the reader never yields these; written as JSON.stringify does
    return;
  }
  // True for negative zero as well, which is how its sign is dropped.
  if (value == 0) {
    out.append("0.0");
    return;
  }
  char buffer[64];
  // Without a precision argument to_chars gives the shortest digits that read back to the same
  // double, such as 1.2345e+03 for 1234.5. The code below only moves the decimal point.
  const auto result =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  std::string_view text(buffer, static_cast<std::size_t>(result.ptr - buffer));
  if (text.front() == '-') {
    out.push_back('-');
    text.remove_prefix(1);
  }
  const std::size_t e = text.find('e');
  std::string digits;
  digits.push_back(text[0]);
  // A single digit has no point, as in 1e+21 where e is at index 1; otherwise the digits after the
  // point start at index 2.
  if (e > 1) digits.append(text.substr(2, e - 2));
  int exponent = 0;
  // from_chars does not accept a leading plus, so it is stepped over; a minus stays and is parsed.
  std::from_chars(text.data() + e + (text[e + 1] == '+' ? 2 : 1), text.data() + text.size(),
                  exponent);
  const int k = static_cast<int>(digits.size());
  const int n = exponent + 1;  // position of the decimal point
  // Whole values: 1500 has digits 15, k = 2 and n = 4, so two zeros and ".0" are added, giving
  // 1500.0.
  if (k <= n && n <= 21) {
    out.append(digits);
    out.append(static_cast<std::size_t>(n - k), '0');
    out.append(".0");
  } else if (0 < n && n <= 21) {
    out.append(digits, 0, static_cast<std::size_t>(n));
    out.push_back('.');
    out.append(digits, static_cast<std::size_t>(n));
  } else if (-6 < n && n <= 0) {
    out.append("0.");
    out.append(static_cast<std::size_t>(-n), '0');
    out.append(digits);
  } else {
    out.push_back(digits[0]);
    if (k > 1) {
      out.push_back('.');
      out.append(digits, 1);
    }
    out.push_back('e');
    out.push_back(n - 1 < 0 ? '-' : '+');
    out.append(std::to_string(std::abs(n - 1)));
  }
}

template <typename Out, typename Integer>
void writeInteger(Out& out, Integer value) {
  // The longest 64-bit integer takes 20 characters, sign included, so the conversion always fits.
  char buffer[24];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, result.ptr);
}

// Scalars, written the same way by every writer.
template <typename Out>
void writeScalar(Out& out, const Json& value) {
  if (value.is_string()) {
    writeString(out, value.get_ref<const std::string&>());
  } else if (value.is_number_unsigned()) {
    writeInteger(out, value.get<std::uint64_t>());
  } else if (value.is_number_integer()) {
    writeInteger(out, value.get<std::int64_t>());
  } else if (value.is_number_float()) {
    writeFloat(out, value.get<double>());
  } else if (value.is_boolean()) {
    out.append(value.get<bool>() ? "true" : "false");
  } else {
    out.append("null");  // null, and the reader never yields the other kinds
  }
}

using Member = Json::object_t::value_type;

// The members of an object in canonical order, without copying them.
std::vector<const Member*> sortedMembers(const Json& object) {
  const auto& members = object.get_ref<const Json::object_t&>();
  // The pointers refer to members of the given object, so the result is usable only while that
  // object lives unchanged.
  std::vector<const Member*> order;
  order.reserve(members.size());
  for (const auto& member : members) order.push_back(&member);
  std::sort(order.begin(), order.end(),
            [](const Member* a, const Member* b) { return utf16Less(a->first, b->first); });
  return order;
}

// Serves the compact, canonical and secret writers and selfHash, so a change here alters every
// digest. With sorted set, {"b":1,"a":[2]} becomes {"a":[2],"b":1}. The separate skipping flag is
// needed because an empty name is a legal member name and so cannot mean that nothing is skipped.
template <typename Out>
void writeCompact(Out& out, const Json& value, bool sorted, std::string_view skip = {},
                  bool skipping = false) {
  if (value.is_object()) {
    out.push_back('{');
    bool first = true;
    const auto write = [&](const Member& member) {
      // Returns before the comma logic, so leaving out the first member does not leave a stray
      // comma.
      if (skipping && member.first == skip) return;
      if (!first) out.push_back(',');
      first = false;
      writeString(out, member.first);
      out.push_back(':');
      // The skipped name is not passed down: a nested member of the same name is still written.
      writeCompact(out, member.second, sorted);
    };
    if (sorted) {
      for (const Member* member : sortedMembers(value)) write(*member);
    } else {
      for (const auto& member : value.get_ref<const Json::object_t&>()) write(member);
    }
    out.push_back('}');
  } else if (value.is_array()) {
    out.push_back('[');
    bool first = true;
    for (const auto& element : value.get_ref<const Json::array_t&>()) {
      if (!first) out.push_back(',');
      first = false;
      writeCompact(out, element, sorted);
    }
    out.push_back(']');
  } else {
    writeScalar(out, value);
  }
}

// The indent counts levels, not spaces: members of the outermost object get two spaces and their
// own children four.
void writeDisplay(std::string& out, const Json& value, std::size_t indent) {
  if (!value.is_structured()) return writeScalar(out, value);
  const bool object = value.is_object();
  // Empty containers stay on one line; past this point at least one element exists, so the line
  // break before the closing bracket is right.
  if (value.empty()) {
    out.append(object ? "{}" : "[]");
    return;
  }
  out.push_back(object ? '{' : '[');
  bool first = true;
  const auto next = [&] {
    if (!first) out.push_back(',');
    first = false;
    out.push_back('\n');
    out.append((indent + 1) * 2, ' ');
  };
  if (object) {
    for (const auto& member : value.get_ref<const Json::object_t&>()) {
      next();
      writeString(out, member.first);
      out.append(": ");
      writeDisplay(out, member.second, indent + 1);
    }
  } else {
    for (const auto& element : value.get_ref<const Json::array_t&>()) {
      next();
      writeDisplay(out, element, indent + 1);
    }
  }
  out.push_back('\n');
  out.append(indent * 2, ' ');
  out.push_back(object ? '}' : ']');
}

}  // namespace

const Json& chainProfile() {
  // Built on the first call and shared afterwards. Changing a value here changes the digest that
  // chainProfileMatches demands of documents.
  static const Json profile = [] {
    Json value = Json::object();
    value["network"] = "main";
    value["genesis"] = "000000000019d6689c085ae165831e934ff763ae46a2a6c172b3f1b60a8ce26f";
    value["checkpointHeight"] = 961640;
    value["checkpointHash"] = "0000000000000050c1e5f69672f459293be14f46e5a494e7a8c8541396f18eeb";
    return value;
  }();
  return profile;
}

bool utf16Less(std::string_view a, std::string_view b) {
  // Byte order equals UTF-16 order up to the first difference when both differing bytes are
  // ASCII; anything else is compared unit by unit.
  const auto [pa, pb] = std::mismatch(a.begin(), a.end(), b.begin(), b.end());
  // Either the texts are equal or b is a prefix of a; neither makes a less, and std::sort relies
  // on equal names giving false.
  if (pb == b.end()) return false;
  if (pa != a.end() && static_cast<unsigned char>(*pa) < 0x80 &&
      static_cast<unsigned char>(*pb) < 0x80) {
    return static_cast<unsigned char>(*pa) < static_cast<unsigned char>(*pb);
  }
  // Bytes and UTF-16 disagree above U+FFFF: U+FF61 sorts before U+1F600 by bytes, but the latter
  // starts with unit 0xD83D and so comes first here. The scan restarts at the beginning because
  // the differing byte may lie inside a character.
  Utf16Units left(a), right(b);
  while (!left.done() && !right.done()) {
    const char16_t x = left.next(), y = right.next();
    if (x != y) return x < y;
  }
  return left.done() && !right.done();
}

Json sortedJson(const Json& value) {
  if (value.is_object()) {
    Json result = Json::object();
    // Works on the underlying member list directly, which is what allows appending in the sorted
    // order.
    auto& members = result.get_ref<Json::object_t&>();
    members.reserve(value.size());
    // Names are already unique, so the members are appended without a lookup.
    for (const Member* member : sortedMembers(value)) {
      members.emplace_back(member->first, sortedJson(member->second));
    }
    return result;
  }
  if (value.is_array()) {
    Json result = Json::array();
    auto& elements = result.get_ref<Json::array_t&>();
    elements.reserve(value.size());
    for (const auto& element : value.get_ref<const Json::array_t&>()) {
      elements.push_back(sortedJson(element));
    }
    return result;
  }
  return value;
}

std::string compactText(const Json& value) {
  std::string out;
  writeCompact(out, value, false);
  return out;
}

std::string canonicalText(const Json& value) {
  // Writes the members in sorted order directly; the same text as compactText(sortedJson(value)).
  std::string out;
  writeCompact(out, value, true);
  return out;
}

SecretText canonicalSecretText(const Json& value) {
  WipedText out;
  writeCompact(out, value, true);
  // The copy has to be taken before the wipe below destroys the text.
  SecretText text = SecretText::copyOf(out);
  // The allocator's wipe misses a short text kept inside the string object itself.
  wipeMemory(out.data(), out.capacity());
  return text;
}

std::string digest(const Json& value) {
  return hexEncode(digestBytes(value));
}

Hash32 digestBytes(const Json& value) {
  // The temporary text lives until the end of this statement, so its bytes remain valid while they
  // are hashed.
  return sha256(asBytes(canonicalText(value)));
}

std::string displayText(const Json& value) {
  std::string out;
  writeDisplay(out, value, 0);
  return out;
}

// The hash check writes the document without its hash member, without copying it.
namespace checks {

void selfHash(const Json& document, std::string_view hashMember, std::string_view failure) {
  // The stored hash must be present and be 64 lowercase hex digits before anything is computed.
  const std::string& expected = hash(MemberReader(failure)(document, hashMember), failure);
  std::string text;
  // Only the top-level hash member is left out, since a document cannot contain its own hash:
  // {"b":2,"hash":"...","a":1} with hashMember "hash" is hashed as {"a":1,"b":2}.
  writeCompact(text, document, true, hashMember, true);
  require(hexEncode(sha256(asBytes(text))) == expected, failure);
}

}  // namespace checks
}  // namespace zel
