/*
 * Pure functions that turn raw Windows values into what the window and the engine take. None keeps
 * state, so they can be called in any order. For arguments, engineArguments cuts each one to the
 * limit and passes it to utf8FromUtf16, which pairs surrogates and leaves the byte layout to
 * append.
 */
#include "windows_shell/shell_rules.h"

#include <algorithm>

namespace zel::shell {

double scaleForDpi(unsigned dpi) {
  return dpi / 96.0;
}

Frame physicalFrame(Point origin, Size size, double scale) {
  // static_cast truncates toward zero, as the window's position and size are defined.
  const auto scaled = [scale](int logical) { return static_cast<int>(logical * scale); };
  // At scale 1.25 a width of 101 gives 126.25 and becomes 126; an x of -101 becomes -126.
  return {{scaled(origin.x), scaled(origin.y)}, {scaled(size.width), scaled(size.height)}};
}

std::optional<bool> darkTitleBar(std::optional<std::uint32_t> appsUseLightTheme) {
  if (!appsUseLightTheme) return std::nullopt;
  return *appsUseLightTheme == 0;
}

namespace {

void append(std::string& out, char32_t point) {
  if (point < 0x80) {
    out += static_cast<char>(point);
  } else if (point < 0x800) {
    out += static_cast<char>(0xC0 | (point >> 6));
    out += static_cast<char>(0x80 | (point & 0x3F));
  } else if (point < 0x10000) {
    out += static_cast<char>(0xE0 | (point >> 12));
    out += static_cast<char>(0x80 | ((point >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (point & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (point >> 18));
    out += static_cast<char>(0x80 | ((point >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((point >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (point & 0x3F));
  }
}

}  // namespace

std::optional<std::string> utf8FromUtf16(std::u16string_view text) {
  std::string out;
  // A lone unit needs at most three bytes and a surrogate pair four for its two units, so
  // appending never outgrows this.
  out.reserve(text.size() * 3);
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char16_t unit = text[i];
    if (unit < 0xD800 || unit > 0xDFFF) {
      append(out, unit);
      continue;
    }
    const bool pairs =
        unit <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF;
    if (!pairs) return std::nullopt;
    // For example, D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
    append(out, 0x10000 + ((char32_t(unit) - 0xD800) << 10) + (char32_t(text[i + 1]) - 0xDC00));
    ++i;
  }
  return out;
}

std::vector<std::string> engineArguments(const std::vector<std::u16string>& commandLine) {
  std::vector<std::string> arguments;
  for (std::size_t i = 1; i < commandLine.size(); ++i) {
    const std::u16string_view whole = commandLine[i];
    const std::u16string_view measured = whole.substr(0, std::min(whole.size(), kArgumentUnitsMax));
    // The empty string holds the place of a failed argument, so later ones keep their positions.
    arguments.push_back(utf8FromUtf16(measured).value_or(std::string()));
  }
  return arguments;
}

}  // namespace zel::shell
