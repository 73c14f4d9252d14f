// A stand-in for app.dll that lets the shell tests watch the shell from inside its process.
// Driven by environment variables:
//   ZEL_STUB_LOG     file the stub appends its observations to, one line each
//   ZEL_STUB_DPI     the DPI it reports for every monitor (default 96)
//   ZEL_STUB_FAIL    "engine": no engine; "view": a controller without a view
//   ZEL_STUB_DPI_TO  "x y w h": after the first frame, a WM_DPICHANGED suggesting that frame
//   ZEL_STUB_CRASH   after the first frame, a thread writes through a null pointer (a fault in
//                    a window callback may be swallowed by the system)
// After the first frame (and the DPI change) it closes the window.
#define ZEL_ENGINE_BUILD
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <utility>

#include "windows_shell/engine_api.h"

struct ZelEngine {
  std::string arguments;
  ZelFrameCallback callback = nullptr;
  void* context = nullptr;
};

struct ZelViewController {
  ZelEngine* engine = nullptr;
  HWND view = nullptr;
};

namespace {

constexpr UINT_PTR kFrameTimer = 1;

std::string setting(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

void log(const std::string& line) {
  const std::string file = setting("ZEL_STUB_LOG");
  if (file.empty()) return;
  if (FILE* out = std::fopen(file.c_str(), "a")) {
    std::fprintf(out, "%s\n", line.c_str());
    std::fclose(out);
  }
}

std::string describe(HWND window) {
  RECT frame{};
  ::GetWindowRect(window, &frame);
  std::ostringstream text;
  text << "visible=" << (::IsWindowVisible(window) ? 1 : 0) << " frame=" << frame.left << ","
       << frame.top << "," << frame.right - frame.left << "," << frame.bottom - frame.top;
  return text.str();
}

ZelViewController* current = nullptr;

// The first frame is "drawn" when the forced redraw's timer fires.
void CALLBACK drawFrame(HWND view, UINT, UINT_PTR, DWORD) {
  ::KillTimer(view, kFrameTimer);
  const HWND top = ::GetAncestor(view, GA_ROOT);
  log("before first frame " + describe(top));
  ZelEngine* engine = current ? current->engine : nullptr;
  if (engine && engine->callback) std::exchange(engine->callback, nullptr)(engine->context);
  log("after first frame " + describe(top));
  std::istringstream to(setting("ZEL_STUB_DPI_TO"));
  RECT suggested{};
  int width = 0;
  int height = 0;
  if (to >> suggested.left >> suggested.top >> width >> height) {
    suggested.right = suggested.left + width;
    suggested.bottom = suggested.top + height;
    ::SendMessageW(top, WM_DPICHANGED, MAKEWPARAM(144, 144), reinterpret_cast<LPARAM>(&suggested));
    log("after dpi change " + describe(top));
  }
  if (!setting("ZEL_STUB_CRASH").empty()) {
    log("crashing");
    const auto fault = [](void*) -> DWORD {
      *static_cast<volatile int*>(nullptr) = 1;
      return 0;
    };
    ::CloseHandle(::CreateThread(nullptr, 0, fault, nullptr, 0, nullptr));
    return;
  }
  ::PostMessageW(top, WM_CLOSE, 0, 0);
}

LRESULT CALLBACK viewProcedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  return ::DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace

extern "C" {

ZelEngine* ZelEngineCreate(const ZelEngineStart* start) {
  if (setting("ZEL_STUB_FAIL") == "engine") {
    log("engine refused");
    return nullptr;
  }
  auto* engine = new ZelEngine();
  for (int i = 0; i < start->argumentCount; ++i) {
    engine->arguments += std::string(i ? "|" : "") + start->arguments[i];
  }
  log("engine arguments=" + std::to_string(start->argumentCount) + " " + engine->arguments);
  return engine;
}

void ZelEngineDestroy(ZelEngine* engine) {
  log("engine destroyed");
  delete engine;
}

void ZelEngineSetNextFrameCallback(ZelEngine* engine, ZelFrameCallback callback, void* context) {
  engine->callback = callback;
  engine->context = context;
}

void ZelEngineReloadSystemFonts(ZelEngine*) {
  log("fonts reloaded");
}

ZelViewController* ZelViewControllerCreate(int width, int height, ZelEngine* engine) {
  log("controller " + std::to_string(width) + "x" + std::to_string(height));
  auto* controller = new ZelViewController();
  controller->engine = engine;
  if (setting("ZEL_STUB_FAIL") != "view") {
    WNDCLASSW viewClass{};
    viewClass.lpfnWndProc = viewProcedure;
    viewClass.hInstance = ::GetModuleHandleW(nullptr);
    viewClass.lpszClassName = L"ZEL_STUB_VIEW";
    ::RegisterClassW(&viewClass);
    // A hidden window of its own until the shell makes it its child.
    controller->view = ::CreateWindowExW(0, L"ZEL_STUB_VIEW", L"", WS_POPUP, 0, 0, width, height,
                                         nullptr, nullptr, ::GetModuleHandleW(nullptr), nullptr);
  }
  current = controller;
  return controller;
}

void ZelViewControllerDestroy(ZelViewController* controller) {
  log("controller destroyed");
  if (controller->view) ::DestroyWindow(controller->view);
  if (current == controller) current = nullptr;
  delete controller->engine;
  delete controller;
}

ZelEngine* ZelViewControllerGetEngine(ZelViewController* controller) {
  return controller->engine;
}

HWND ZelViewControllerGetView(ZelViewController* controller) {
  return controller->view;
}

void ZelViewControllerForceRedraw(ZelViewController* controller) {
  ::SetTimer(controller->view, kFrameTimer, 50, drawFrame);
}

BOOL ZelViewControllerHandleTopLevelMessage(ZelViewController*, HWND, UINT, WPARAM, LPARAM,
                                            LRESULT*) {
  return FALSE;
}

UINT ZelMonitorDpi(HMONITOR) {
  const std::string dpi = setting("ZEL_STUB_DPI");
  return dpi.empty() ? 96 : static_cast<UINT>(std::stoul(dpi));
}

void ZelResyncOutputStreams(void) {}

}  // extern "C"
