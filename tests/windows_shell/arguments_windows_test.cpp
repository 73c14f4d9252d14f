// The shell converts its arguments with its own strict UTF-16 reader; on Windows it must agree
// with WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS), valid and invalid texts alike.
#include <windows.h>
// After windows.h.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "windows_shell/shell_rules.h"

namespace {

std::optional<std::string> systemUtf8(const std::u16string& text) {
  if (text.empty()) return std::string();
  const auto* wide = reinterpret_cast<const wchar_t*>(text.data());
  const int size = static_cast<int>(text.size());
  const int bytes = ::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide, size, nullptr, 0,
                                          nullptr, nullptr);
  if (bytes <= 0) return std::nullopt;
  std::string out(static_cast<std::size_t>(bytes), '\0');
  ::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide, size, out.data(), bytes, nullptr,
                        nullptr);
  return out;
}

TEST(ShellArgumentsTest, OwnConversionAgreesWithWindows) {
  const std::u16string cases[] = {
      u"plain",        u"grüße",  u"\U0001F600", u"\x7F\x80\x7FF\x800\xFFFF",
      u"a\xD800z",     u"\xDC00", u"x\xDBFF",    std::u16string(u"\xDBFF\xDFFF", 2),
      u"\xDFFF\xD800", u"\xFFFE", u"",
  };
  for (const std::u16string& text : cases) {
    SCOPED_TRACE(testing::PrintToString(std::wstring(text.begin(), text.end())));
    EXPECT_EQ(zel::shell::utf8FromUtf16(text), systemUtf8(text));
  }
}

}  // namespace
