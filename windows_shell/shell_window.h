#pragma once
// A top-level window of the shell: registers its class on first use, scales its frame by the
// monitor's DPI, follows the Windows theme in its title bar and hosts one child content window.
#include <windows.h>

#include <string>

#include "windows_shell/engine_library.h"
#include "windows_shell/shell_rules.h"

namespace zel::shell {

class ShellWindow {
 public:
  explicit ShellWindow(const EngineLibrary& engine);
  virtual ~ShellWindow();
  ShellWindow(const ShellWindow&) = delete;
  ShellWindow& operator=(const ShellWindow&) = delete;

  // Creates the window hidden, at origin and size in logical units; false on failure.
  bool create(const std::wstring& title, Point origin, Size size);
  // Destroys the window, if any.
  void destroy();
  void setQuitOnClose(bool quit) noexcept { quitOnClose_ = quit; }
  HWND handle() const noexcept { return window_; }
  RECT clientArea() const;

 protected:
  virtual LRESULT messageHandler(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  virtual bool onCreate();
  virtual void onDestroy();

  // Makes content a child covering the client area and gives it the keyboard focus.
  void setChildContent(HWND content);
  const EngineLibrary& engine() const noexcept { return engine_; }

 private:
  static LRESULT CALLBACK windowProcedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  void applyTheme() const;

  const EngineLibrary& engine_;
  HWND window_ = nullptr;
  HWND child_ = nullptr;
  bool quitOnClose_ = false;
};

}  // namespace zel::shell
