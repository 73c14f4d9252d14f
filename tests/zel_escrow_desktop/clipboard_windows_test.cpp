// What the copy actions leave on the Windows clipboard itself, read back with the system's own
// clipboard calls: the encrypted backup carries the three formats that keep it out of the
// clipboard history, the cloud clipboard and clipboard monitors (a DWORD 0 each), a public
// result none of them. Runs on Qt's windows platform: the offscreen one keeps its clipboard to
// itself, so what it shows says nothing about the system's clipboard.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <functional>
#include <optional>
#include <string>

#include "zel_escrow_desktop/desktop_clipboard.h"

namespace zel {
namespace {

// The clipboard's bytes in a format, or nothing when the clipboard does not hold it.
std::optional<std::string> clipboardBytes(UINT format) {
  if (!::OpenClipboard(nullptr)) {
    ADD_FAILURE() << "the clipboard cannot be opened: " << ::GetLastError();
    return std::nullopt;
  }
  std::optional<std::string> bytes;
  if (HANDLE data = ::GetClipboardData(format)) {
    if (const void* at = ::GlobalLock(data)) {
      bytes.emplace(static_cast<const char*>(at), ::GlobalSize(data));
      ::GlobalUnlock(data);
    }
  }
  ::CloseClipboard();
  return bytes;
}

std::optional<std::string> registeredBytes(const wchar_t* name) {
  return clipboardBytes(::RegisterClipboardFormatW(name));
}

// The clipboard's Unicode text, up to its terminating NUL.
std::wstring clipboardText() {
  const std::optional<std::string> bytes = clipboardBytes(CF_UNICODETEXT);
  if (!bytes) return {};
  std::wstring text(reinterpret_cast<const wchar_t*>(bytes->data()),
                    bytes->size() / sizeof(wchar_t));
  return text.substr(0, text.find(L'\0'));
}

TEST(WindowsClipboard, TheBackupCarriesTheThreeFormatsAndAPublicResultNone) {
  ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("windows"));
  const wchar_t* const formats[] = {L"CanIncludeInClipboardHistory", L"CanUploadToCloudClipboard",
                                    L"ExcludeClipboardContentFromMonitorProcessing"};
  const struct {
    const char* name;
    std::function<void(const QString&)> copy;
    std::wstring text;
    std::optional<std::string> eachFormat;
  } cases[] = {
      {"encrypted backup", [](const QString& text) { copySensitiveText(text); },
       L"{\"schema\":\"zel-production-recovery-v1\"}", std::string(4, '\0')},
      {"public result", copyPublicText, L"{\"schema\":\"zel-production-enrollment-v1\"}",
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.copy(QString::fromStdWString(c.text));
    EXPECT_EQ(clipboardText(), c.text);
    for (const wchar_t* format : formats) {
      SCOPED_TRACE(QString::fromWCharArray(format).toStdString());
      EXPECT_EQ(registeredBytes(format), c.eachFormat);
    }
  }
}

}  // namespace
}  // namespace zel
