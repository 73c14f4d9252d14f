// The JSON reader with the canonical writer: canonical text is a fixed point of reading and
// writing, objects come out sorted by UTF-16 code units, and without floats the text equals what
// an independent compact writer makes of the sorted value.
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zel;
  Json value;
  if (!fuzz::accepted([&] { value = parseJson(fuzz::asText(data, size)); })) return 0;

  const std::string canonical = canonicalText(value);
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
  if (!holdsFloat(value)) {
    fuzz::require(sorted.dump(-1, ' ', false, Json::error_handler_t::strict) == canonical,
                  "canonical equals an independent compact writer");
  }
  return 0;
}
