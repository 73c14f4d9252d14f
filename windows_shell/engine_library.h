#pragma once
// The engine library (data\app.dll beside the program), loaded at run time: the shell links
// nothing of it, so a missing or broken library is a failed start, not a loader dialog.
#include <memory>
#include <string>

#include "windows_shell/engine_api.h"

namespace zel::shell {

struct EngineLibrary {
  decltype(&ZelEngineCreate) engineCreate = nullptr;
  decltype(&ZelEngineDestroy) engineDestroy = nullptr;
  decltype(&ZelEngineSetNextFrameCallback) setNextFrameCallback = nullptr;
  decltype(&ZelEngineReloadSystemFonts) reloadSystemFonts = nullptr;
  decltype(&ZelViewControllerCreate) controllerCreate = nullptr;
  decltype(&ZelViewControllerDestroy) controllerDestroy = nullptr;
  decltype(&ZelViewControllerGetEngine) controllerEngine = nullptr;
  decltype(&ZelViewControllerGetView) controllerView = nullptr;
  decltype(&ZelViewControllerForceRedraw) forceRedraw = nullptr;
  decltype(&ZelViewControllerHandleTopLevelMessage) handleTopLevelMessage = nullptr;
  decltype(&ZelMonitorDpi) monitorDpi = nullptr;
  decltype(&ZelResyncOutputStreams) resyncOutputStreams = nullptr;

  // The library at a path, with every function found; nothing when it cannot be used.
  static std::unique_ptr<EngineLibrary> load(const std::wstring& path);
  ~EngineLibrary();

 private:
  HMODULE module_ = nullptr;
};

// "data\app.dll" in the folder of the running program.
std::wstring engineLibraryPath();

}  // namespace zel::shell
