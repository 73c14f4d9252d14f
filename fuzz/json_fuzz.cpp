// The JSON reader with the canonical writer: canonical text is a fixed point of reading and
// writing, objects come out sorted by UTF-16 code units, without floats the text equals what an
// independent compact writer makes of the sorted value, and the reader reads exactly what
// nlohmann's reads, the same way, plus escaped unpaired surrogates.
#include <algorithm>
#include <string>

#include "fuzz/fuzz_support.h"

namespace {

using zel::Json;

std::u16string utf16(const std::string& utf8) {
  std::u16string out;
  for (std::size_t i = 0; i < utf8.size();) {
    const auto lead = static_cast<unsigned char>(utf8[i]);
    const int extra = lead < 0x80 ? 0 : lead < 0xE0 ? 1 : lead < 0xF0 ? 2 : 3;
    char32_t code = extra == 0 ? lead : lead & (0x3F >> extra);
    for (int k = 1; k <= extra; ++k) code = (code << 6) | (utf8[i + k] & 0x3F);
    i += static_cast<std::size_t>(extra) + 1;
    if (code < 0x10000) {
      out.push_back(static_cast<char16_t>(code));
    } else {
      out.push_back(static_cast<char16_t>(0xD800 + ((code - 0x10000) >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + ((code - 0x10000) & 0x3FF)));
    }
  }
  return out;
}

// Every object's names strictly ascending by code units, at every depth.
bool sortedEverywhere(const Json& value) {
  if (value.is_array()) {
    for (const Json& item : value)
      if (!sortedEverywhere(item)) return false;
    return true;
  }
  if (!value.is_object()) return true;
  const std::u16string* previous = nullptr;
  std::u16string last;
  for (const auto& [name, item] : value.items()) {
    std::u16string current = utf16(name);
    if (previous && !(last < current)) return false;
    last = std::move(current);
    previous = &last;
    if (!sortedEverywhere(item)) return false;
  }
  return true;
}

bool holdsFloat(const Json& value) {
  if (value.is_number_float()) return true;
  if (value.is_structured()) {
    for (const Json& item : value)
      if (holdsFloat(item)) return true;
  }
  return false;
}

// A surrogate code point in its three bytes (ED A0..BF ..), which only an escape can bring in.
bool surrogateBytes(const std::string& text) {
  for (std::size_t i = 0; i + 1 < text.size(); ++i) {
    if (static_cast<unsigned char>(text[i]) == 0xED &&
        static_cast<unsigned char>(text[i + 1]) >= 0xA0)
      return true;
  }
  return false;
}

bool holdsSurrogate(const Json& value) {
  if (value.is_string()) return surrogateBytes(value.get_ref<const std::string&>());
  if (value.is_array()) {
    for (const Json& item : value)
      if (holdsSurrogate(item)) return true;
  }
  if (value.is_object()) {
    for (const auto& [name, item] : value.items())
      if (surrogateBytes(name) || holdsSurrogate(item)) return true;
  }
  return false;
}

int depthOf(const Json& value) {
  int deepest = 0;
  if (value.is_structured()) {
    for (const Json& item : value) deepest = std::max(deepest, depthOf(item));
    ++deepest;
  }
  return deepest;
}

// The same kinds, values and member order all the way down.
bool identical(const Json& a, const Json& b) {
  if (a.type() != b.type() || a.size() != b.size()) return false;
  if (a.is_object()) {
    auto x = a.items().begin();
    for (const auto& [name, item] : b.items()) {
      if (x.key() != name || !identical(x.value(), item)) return false;
      ++x;
    }
    return true;
  }
  if (a.is_array()) {
    for (std::size_t i = 0; i < a.size(); ++i)
      if (!identical(a[i], b[i])) return false;
    return true;
  }
  return a == b;
}

// The four hex digits of a \u escape at text[i], or -1.
int escapedUnit(std::string_view text, std::size_t i) {
  if (i + 6 > text.size() || text[i] != '\\' || text[i + 1] != 'u') return -1;
  int unit = 0;
  for (std::size_t k = i + 2; k < i + 6; ++k) {
    const char c = text[k];
    const int digit = c >= '0' && c <= '9'   ? c - '0'
                      : c >= 'a' && c <= 'f' ? c - 'a' + 10
                      : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                             : -1;
    if (digit < 0) return -1;
    unit = unit * 16 + digit;
  }
  return unit;
}

// The text with every escaped surrogate that is not half of an escaped pair written as \ufffd:
// where ours reads the text, nlohmann must read this.
std::string withoutUnpairedEscapes(std::string_view text) {
  std::string out;
  bool inString = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (!inString || c != '\\') {
      if (c == '"') inString = !inString;
      out.push_back(c);
      continue;
    }
    const int unit = escapedUnit(text, i);
    const int next = escapedUnit(text, i + 6);
    if (unit >= 0xD800 && unit <= 0xDBFF && next >= 0xDC00 && next <= 0xDFFF) {
      out.append(text.substr(i, 12));
      i += 11;
    } else if (unit >= 0xD800 && unit <= 0xDFFF) {
      out.append("\\ufffd");
      i += 5;
    } else {
      out.push_back(c);  // the escaped character follows as it is
      if (i + 1 < text.size()) out.push_back(text[++i]);
    }
  }
  return out;
}

bool nlohmannReads(std::string_view text, Json& value) {
  try {
    value = Json::parse(text.begin(), text.end());
    return true;
  } catch (const Json::exception&) {
    return false;
  }
}

// nlohmann's reader as the reference: what it reads, ours reads identically; what ours reads,
// it reads once each escaped unpaired surrogate is replaced. A NUL byte ends nlohmann's input
// early and it nests without limit, both of which ours refuses on purpose.
void agreesWithNlohmann(std::string_view text, const Json* ours) {
  if (text.find('\0') != std::string_view::npos) return;
  Json reference;
  if (nlohmannReads(text, reference)) {
    if (ours) {
      zel::fuzz::require(identical(*ours, reference), "reads the way nlohmann reads");
    } else {
      zel::fuzz::require(depthOf(reference) > 512, "reads whatever nlohmann reads");
    }
  } else if (ours) {
    zel::fuzz::require(nlohmannReads(withoutUnpairedEscapes(text), reference),
                       "reads only what nlohmann reads, unpaired surrogates aside");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zel;
  Json value;
  const std::string_view text = fuzz::asText(data, size);
  const bool read = fuzz::accepted([&] { value = parseJson(text); });
  agreesWithNlohmann(text, read ? &value : nullptr);
  if (!read) return 0;

  const std::string canonical = canonicalText(value);
  fuzz::require(isStrictUtf8(asBytes(canonical)), "canonical text is strict UTF-8");
  Json again;
  if (!fuzz::accepted([&] { again = parseJson(canonical); })) {
    fuzz::violated("canonical text reads back");
  }
  fuzz::require(canonicalText(again) == canonical, "canonical text is a fixed point");
  fuzz::require(digest(again) == digest(value), "digest survives a round trip");
  const Json sorted = sortedJson(value);
  fuzz::require(sortedEverywhere(sorted), "sorted by UTF-16 code units");
  fuzz::require(sortedJson(sorted) == sorted, "sorting is idempotent");
  fuzz::require(compactText(sorted) == canonical, "canonical is the compact sorted text");
  // nlohmann's writer refuses surrogate bytes, which is why its own reader refuses the escapes.
  if (!holdsFloat(value) && !holdsSurrogate(value)) {
    fuzz::require(sorted.dump(-1, ' ', false, Json::error_handler_t::strict) == canonical,
                  "canonical equals an independent compact writer");
  }
  return 0;
}
