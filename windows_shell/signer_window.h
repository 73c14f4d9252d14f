#pragma once
// The signer's main window: the engine's view fills it, and it is shown once the engine has
// drawn its first frame.
#include <vector>

#include "windows_shell/shell_window.h"

namespace zel::shell {

class SignerWindow final : public ShellWindow {
 public:
  SignerWindow(const EngineLibrary& engine, std::vector<std::string> arguments);
  ~SignerWindow() override;

 protected:
  LRESULT messageHandler(HWND window, UINT message, WPARAM wparam, LPARAM lparam) override;
  bool onCreate() override;
  void onDestroy() override;

 private:
  static void showOnFirstFrame(void* self);
  void destroyController();

  std::vector<std::string> arguments_;
  ZelViewController* controller_ = nullptr;
};

}  // namespace zel::shell
