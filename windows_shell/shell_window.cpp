/*
 * Runs a top-level window whose messages reach a C++ object. create() registers the shared window
 * class if needed, scales the frame and passes `this` to Windows; windowProcedure stores that
 * pointer during WM_NCCREATE and sends later messages to the virtual messageHandler. Derived
 * classes attach their content in onCreate and release it in onDestroy. The count of live objects
 * and the class flag are shared by the instances and decide when the class is unregistered.
 */
#include "windows_shell/shell_window.h"

#include <dwmapi.h>

namespace zel::shell {
namespace {

constexpr wchar_t kWindowClass[] = L"ZEL_SIGNER_SHELL_WINDOW";
constexpr int kIconResource = 101;
// IDC_ARROW, whose macro is the narrow form unless UNICODE is defined.
const LPCWSTR kArrowCursor = MAKEINTRESOURCEW(32512);
// DWMWA_USE_IMMERSIVE_DARK_MODE; older SDK headers lack the name.
constexpr DWORD kDarkModeAttribute = 20;

// Live ShellWindow objects and whether the class is registered, for the whole process.
int liveWindows = 0;
bool classRegistered = false;

// Counts objects, not windows: with two ShellWindow objects alive and one window closed, the count
// is still 2 and the class stays registered for a later create().
void unregisterClassIfUnused() {
  if (liveWindows != 0 || !classRegistered) return;
  ::UnregisterClassW(kWindowClass, ::GetModuleHandleW(nullptr));
  classRegistered = false;
}

// A missing value, or one that is not a DWORD, makes the call fail and comes back as nothing
// rather than 0, since 0 would mean dark.
std::optional<std::uint32_t> appsUseLightTheme() {
  DWORD value = 0;
  DWORD size = sizeof(value);
  const LSTATUS status = ::RegGetValueW(
      HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
      L"AppsUseLightTheme", RRF_RT_REG_DWORD, nullptr, &value, &size);
  if (status != ERROR_SUCCESS) return std::nullopt;
  return value;
}

// Looks the function up at run time, so a system without it skips this step and the program still
// loads.
void enableNonClientDpiScaling(HWND window) {
  const HMODULE user32 = ::LoadLibraryW(L"User32.dll");
  if (user32 == nullptr) return;
  using EnableScaling = BOOL(WINAPI*)(HWND);
  const auto enable = reinterpret_cast<EnableScaling>(
      reinterpret_cast<void*>(::GetProcAddress(user32, "EnableNonClientDpiScaling")));
  if (enable != nullptr) enable(window);
  ::FreeLibrary(user32);
}

}  // namespace

ShellWindow::ShellWindow(const EngineLibrary& engine) : engine_(engine) {
  ++liveWindows;
}

ShellWindow::~ShellWindow() {
  // The count drops first so that unregisterClassIfUnused, reached through destroy(), sees zero
  // for the last object instead of returning early.
  --liveWindows;
  destroy();
}

bool ShellWindow::create(const std::wstring& title, Point origin, Size size) {
  destroy();
  if (!classRegistered) {
    WNDCLASSW windowClass{};
    windowClass.style = CS_HREDRAW | CS_VREDRAW;
    windowClass.lpfnWndProc = windowProcedure;
    windowClass.hInstance = ::GetModuleHandleW(nullptr);
    windowClass.hCursor = ::LoadCursorW(nullptr, kArrowCursor);
    windowClass.hIcon = ::LoadIconW(windowClass.hInstance, MAKEINTRESOURCEW(kIconResource));
    windowClass.lpszClassName = kWindowClass;
    classRegistered = ::RegisterClassW(&windowClass) != 0;
  }
  const HMONITOR monitor = ::MonitorFromPoint(POINT{origin.x, origin.y}, MONITOR_DEFAULTTONEAREST);
  // At 120 DPI the scale is 1.25, so an origin of 10, 10 and a size of 801 by 600 become 12, 12
  // and 1001 by 750.
  const Frame frame = physicalFrame(origin, size, scaleForDpi(engine_.monitorDpi(monitor)));
  const HWND window = ::CreateWindowExW(
      0, kWindowClass, title.c_str(), WS_OVERLAPPEDWINDOW, frame.origin.x, frame.origin.y,
      frame.size.width, frame.size.height, nullptr, nullptr, ::GetModuleHandleW(nullptr), this);
  if (window == nullptr) return false;
  // window_ is already set here, because WM_NCCREATE is handled before CreateWindowExW returns.
  applyTheme();
  return onCreate();
}

void ShellWindow::destroy() {
  // Runs while the window still exists. DestroyWindow then sends WM_DESTROY, whose handler calls
  // onDestroy again, so an override must tolerate a second call.
  onDestroy();
  if (window_ != nullptr) {
    ::DestroyWindow(window_);
    window_ = nullptr;
  }
  unregisterClassIfUnused();
}

RECT ShellWindow::clientArea() const {
  RECT area{};
  ::GetClientRect(window_, &area);
  return area;
}

void ShellWindow::setChildContent(HWND content) {
  child_ = content;
  ::SetParent(content, window_);
  const RECT area = clientArea();
  ::MoveWindow(content, area.left, area.top, area.right - area.left, area.bottom - area.top, TRUE);
  ::SetFocus(child_);
}

bool ShellWindow::onCreate() {
  return true;
}

void ShellWindow::onDestroy() {}

void ShellWindow::applyTheme() const {
  const std::optional<bool> dark = darkTitleBar(appsUseLightTheme());
  if (!dark) return;
  const BOOL value = *dark ? TRUE : FALSE;
  ::DwmSetWindowAttribute(window_, kDarkModeAttribute, &value, sizeof(value));
}

LRESULT CALLBACK ShellWindow::windowProcedure(HWND window, UINT message, WPARAM wparam,
                                              LPARAM lparam) {
  if (message == WM_NCCREATE) {
    const auto* creation = reinterpret_cast<const CREATESTRUCTW*>(lparam);
    auto* self = static_cast<ShellWindow*>(creation->lpCreateParams);
    ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    enableNonClientDpiScaling(window);
    self->window_ = window;
    return ::DefWindowProcW(window, message, wparam, lparam);
  }
  auto* self = reinterpret_cast<ShellWindow*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
  if (self != nullptr) return self->messageHandler(window, message, wparam, lparam);
  return ::DefWindowProcW(window, message, wparam, lparam);
}

LRESULT ShellWindow::messageHandler(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_DESTROY:
      // A window closed by the user ends here too; clearing the handle keeps a later destroy()
      // from destroying it twice.
      window_ = nullptr;
      onDestroy();
      unregisterClassIfUnused();
      if (quitOnClose_) ::PostQuitMessage(0);
      return 0;
    // Taking the suggested rectangle brings a WM_SIZE when the size changes, and that refits the
    // child.
    case WM_DPICHANGED: {
      const auto* suggested = reinterpret_cast<const RECT*>(lparam);
      ::SetWindowPos(window, nullptr, suggested->left, suggested->top,
                     suggested->right - suggested->left, suggested->bottom - suggested->top,
                     SWP_NOZORDER | SWP_NOACTIVATE);
      return 0;
    }
    case WM_SIZE:
      if (child_ != nullptr) {
        const RECT area = clientArea();
        ::MoveWindow(child_, area.left, area.top, area.right - area.left, area.bottom - area.top,
                     TRUE);
      }
      return 0;
    case WM_ACTIVATE:
      if (child_ != nullptr) ::SetFocus(child_);
      return 0;
    case WM_DWMCOLORIZATIONCOLORCHANGED:
      applyTheme();
      return 0;
    default:
      return ::DefWindowProcW(window_, message, wparam, lparam);
  }
}

}  // namespace zel::shell
