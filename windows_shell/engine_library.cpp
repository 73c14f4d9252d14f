#include "windows_shell/engine_library.h"

namespace zel::shell {
namespace {

template <class Function>
bool resolve(HMODULE module, const char* name, Function& out) {
  // GetProcAddress gives a generic function pointer; the export's real type is Function.
  out = reinterpret_cast<Function>(reinterpret_cast<void*>(::GetProcAddress(module, name)));
  return out != nullptr;
}

}  // namespace

std::unique_ptr<EngineLibrary> EngineLibrary::load(const std::wstring& path) {
  // The library's own folder first for its DLLs (Qt and the rest live beside it in "data").
  const HMODULE module = ::LoadLibraryExW(
      path.c_str(), nullptr, LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
  if (module == nullptr) return nullptr;
  auto library = std::unique_ptr<EngineLibrary>(new EngineLibrary());
  library->module_ = module;
  EngineLibrary& l = *library;
  const bool complete =
      resolve(module, "ZelEngineCreate", l.engineCreate) &&
      resolve(module, "ZelEngineDestroy", l.engineDestroy) &&
      resolve(module, "ZelEngineSetNextFrameCallback", l.setNextFrameCallback) &&
      resolve(module, "ZelEngineReloadSystemFonts", l.reloadSystemFonts) &&
      resolve(module, "ZelViewControllerCreate", l.controllerCreate) &&
      resolve(module, "ZelViewControllerDestroy", l.controllerDestroy) &&
      resolve(module, "ZelViewControllerGetEngine", l.controllerEngine) &&
      resolve(module, "ZelViewControllerGetView", l.controllerView) &&
      resolve(module, "ZelViewControllerForceRedraw", l.forceRedraw) &&
      resolve(module, "ZelViewControllerHandleTopLevelMessage", l.handleTopLevelMessage) &&
      resolve(module, "ZelMonitorDpi", l.monitorDpi) &&
      resolve(module, "ZelResyncOutputStreams", l.resyncOutputStreams);
  if (!complete) return nullptr;
  return library;
}

EngineLibrary::~EngineLibrary() {
  if (module_ != nullptr) ::FreeLibrary(module_);
}

std::wstring engineLibraryPath() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length =
        ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return L"data\\app.dll";
    if (length < path.size()) {
      path.resize(length);
      break;
    }
    path.resize(path.size() * 2);
  }
  return path.substr(0, path.find_last_of(L"\\/") + 1) + L"data\\app.dll";
}

}  // namespace zel::shell
