/*
 * Hosts the engine's view in a shell window and owns the view controller. onCreate builds the
 * engine, then the controller, then attaches the view, and the window stays hidden until the
 * first-frame callback. While a controller exists, it sees each message before the shell's own
 * handling.
 */
#include "windows_shell/signer_window.h"

#include <utility>

namespace zel::shell {

SignerWindow::SignerWindow(const EngineLibrary& engine, std::vector<std::string> arguments)
    : ShellWindow(engine), arguments_(std::move(arguments)) {}

SignerWindow::~SignerWindow() {
  // Needed here because the base destructor no longer reaches this class's onDestroy.
  destroyController();
}

void SignerWindow::destroyController() {
  // The member is cleared before the call, so messages arriving during teardown skip the engine
  // and a repeated call does nothing.
  if (controller_ != nullptr) engine().controllerDestroy(std::exchange(controller_, nullptr));
}

bool SignerWindow::onCreate() {
  if (!ShellWindow::onCreate()) return false;
  const RECT area = clientArea();
  std::vector<const char*> pointers;
  for (const std::string& argument : arguments_) pointers.push_back(argument.c_str());
  const ZelEngineStart start{pointers.data(), static_cast<int>(pointers.size())};
  destroyController();
  ZelEngine* created = engine().engineCreate(&start);
  if (created == nullptr) return false;
  controller_ = engine().controllerCreate(area.right - area.left, area.bottom - area.top, created);
  if (controller_ == nullptr) {
    // No controller holds the engine yet, so destroyController would not reach it.
    engine().engineDestroy(created);
    return false;
  }
  ZelEngine* running = engine().controllerEngine(controller_);
  const HWND view = engine().controllerView(controller_);
  if (running == nullptr || view == nullptr) return false;
  // File dialogs, the clipboard and the browser are inside the engine: no plug-ins to register.
  setChildContent(view);
  engine().setNextFrameCallback(running, &SignerWindow::showOnFirstFrame, this);
  // The first frame may already be drawn; a pending one makes sure the callback comes.
  engine().forceRedraw(controller_);
  return true;
}

void SignerWindow::showOnFirstFrame(void* self) {
  ::ShowWindow(static_cast<SignerWindow*>(self)->handle(), SW_SHOWNORMAL);
}

void SignerWindow::onDestroy() {
  destroyController();
}

LRESULT SignerWindow::messageHandler(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (controller_ != nullptr) {
    LRESULT result = 0;
    // A true return ends the handling, so the shell's WM_SIZE or WM_DESTROY work runs only for
    // messages the engine leaves.
    if (engine().handleTopLevelMessage(controller_, window, message, wparam, lparam, &result)) {
      return result;
    }
  }
  if (message == WM_FONTCHANGE && controller_ != nullptr) {
    engine().reloadSystemFonts(engine().controllerEngine(controller_));
  }
  return ShellWindow::messageHandler(window, message, wparam, lparam);
}

}  // namespace zel::shell
