#pragma once
// The shell's rules that need no window: DPI scaling, the title bar theme and the arguments
// handed to the engine. Plain functions, so they are tested on every system.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zel::shell {

struct Point {
  int x = 0;
  int y = 0;
  bool operator==(const Point&) const = default;
};

struct Size {
  int width = 0;
  int height = 0;
  bool operator==(const Size&) const = default;
};

struct Frame {
  Point origin;
  Size size;
  bool operator==(const Frame&) const = default;
};

// DPI 96 is 100 %.
double scaleForDpi(unsigned dpi);
// Logical origin and size in physical pixels: each product truncated toward zero.
Frame physicalFrame(Point origin, Size size, double scale);

// The dark title bar attribute for a value of "AppsUseLightTheme": TRUE for 0 (dark), FALSE
// for any other value, nothing to set when the value could not be read.
std::optional<bool> darkTitleBar(std::optional<std::uint32_t> appsUseLightTheme);

// Longest argument converted, in UTF-16 units; the rest of a longer one is not looked at.
inline constexpr std::size_t kArgumentUnitsMax = 32767;

// Strict UTF-16 to UTF-8: nothing for an unpaired surrogate.
std::optional<std::string> utf8FromUtf16(std::u16string_view text);

// The engine's arguments from the command line split by CommandLineToArgvW: the program's
// name dropped, each other element converted to UTF-8, one that cannot be converted empty.
std::vector<std::string> engineArguments(const std::vector<std::u16string>& commandLine);

}  // namespace zel::shell
