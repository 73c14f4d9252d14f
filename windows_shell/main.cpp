// zel_signer_buyer: creates the signer's window, starts the engine in data\app.dll inside it and
// runs the message loop until the window is closed.
#include <fcntl.h>
#include <io.h>
#include <objbase.h>
#include <shellapi.h>
#include <windows.h>

#include <cstdio>
#include <iostream>

#include "windows_shell/engine_library.h"
#include "windows_shell/process_protection.h"
#include "windows_shell/signer_window.h"

namespace {

using namespace zel::shell;

// Reopens a standard stream on the new console; the descriptor follows if that fails.
void reopen(FILE* stream, int descriptor) {
  FILE* reopened = nullptr;
  if (::freopen_s(&reopened, "CONOUT$", "w", stream) != 0) ::_dup2(::_fileno(stream), descriptor);
}

void attachConsole(const EngineLibrary& engine) {
  if (::AttachConsole(ATTACH_PARENT_PROCESS) || !::IsDebuggerPresent()) return;
  if (!::AllocConsole()) return;
  reopen(stdout, 1);
  reopen(stderr, 2);
  std::ios::sync_with_stdio();
  engine.resyncOutputStreams();
}

std::vector<std::string> commandLineArguments() {
  int count = 0;
  LPWSTR* elements = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  std::vector<std::u16string> commandLine;
  if (elements != nullptr) {
    for (int i = 0; i < count; ++i) {
      // wchar_t is UTF-16 on Windows.
      commandLine.emplace_back(reinterpret_cast<const char16_t*>(elements[i]));
    }
    ::LocalFree(elements);
  }
  return engineArguments(commandLine);
}

}  // namespace

int APIENTRY wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  protectProcess();
  const std::unique_ptr<EngineLibrary> engine = EngineLibrary::load(engineLibraryPath());
  if (!engine) return 1;
  attachConsole(*engine);
  ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);

  auto window = std::make_unique<SignerWindow>(*engine, commandLineArguments());
  if (!window->create(L"ZEL Signer BUYER", Point{10, 10}, Size{1280, 720})) {
    window.reset();
    return 1;
  }
  window->setQuitOnClose(true);

  MSG message;
  while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
    ::TranslateMessage(&message);
    ::DispatchMessageW(&message);
  }
  ::CoUninitialize();
  window.reset();
  return 0;
}
