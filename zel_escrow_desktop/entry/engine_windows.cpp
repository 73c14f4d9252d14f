// The engine that app.dll exports to the Windows shell: Qt runs on the shell's thread and is
// driven by the shell's own GetMessageW loop (Qt's Windows event dispatcher works through
// window messages and timers of that thread, so QApplication::exec is never called). The
// signer's content lives in a native child window of ours that the shell re-parents.
#define ZEL_ENGINE_BUILD
#include "windows_shell/engine_api.h"
// After windows.h (through the interface).
#include <QApplication>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>
#include <QWindow>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "zel_escrow_desktop/build_settings.h"
#include "zel_escrow_desktop/entry/main.h"
#include "zel_escrow_desktop/process_protection.h"

struct ZelEngine {
  // The program name is all Qt sees: the signer takes no options, and Qt's own (-platform,
  // -platformpluginpath, -style) must not be reachable from a command line.
  std::string program = "zel_signer_buyer";
  char* argv[2] = {program.data(), nullptr};
  int argc = 1;
  // Received and kept, never used.
  std::vector<std::string> arguments;
  std::unique_ptr<QApplication> application;
  ZelFrameCallback callback = nullptr;
  void* context = nullptr;
};

struct ZelViewController {
  std::unique_ptr<ZelEngine> engine;
  HWND host = nullptr;
  std::unique_ptr<QWidget> content;
  QWindow* foreignHost = nullptr;
};

namespace {

constexpr wchar_t kHostClass[] = L"ZEL_SIGNER_VIEW_HOST";

HMODULE thisModule() {
  HMODULE module = nullptr;
  ::GetModuleHandleExW(
      GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
      reinterpret_cast<LPCWSTR>(&thisModule), &module);
  return module;
}

// The folder of app.dll: its Qt plugins are in "plugins" beside it.
QString libraryFolder() {
  std::wstring path(MAX_PATH, L'\0');
  const DWORD length = ::GetModuleFileNameW(thisModule(), path.data(), MAX_PATH);
  path.resize(length);
  return QString::fromStdWString(path.substr(0, path.find_last_of(L"\\/")));
}

// The host window follows the size the shell gives it and hands it to the Qt window inside.
LRESULT CALLBACK hostProcedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_SIZE) {
    if (const HWND inner = ::GetWindow(window, GW_CHILD)) {
      ::MoveWindow(inner, 0, 0, LOWORD(lparam), HIWORD(lparam), TRUE);
    }
    return 0;
  }
  if (message == WM_SETFOCUS) {
    if (const HWND inner = ::GetWindow(window, GW_CHILD)) ::SetFocus(inner);
    return 0;
  }
  return ::DefWindowProcW(window, message, wparam, lparam);
}

HWND createHost(int width, int height) {
  static const bool registered = [] {
    WNDCLASSW host{};
    host.lpfnWndProc = hostProcedure;
    host.hInstance = thisModule();
    host.hCursor = ::LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
    host.lpszClassName = kHostClass;
    return ::RegisterClassW(&host) != 0;
  }();
  if (!registered) return nullptr;
  // A visible child of no window on screen (message-only) until the shell makes it a child of
  // the main window, where it then shows at once.
  return ::CreateWindowExW(0, kHostClass, L"", WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN, 0, 0, width,
                           height, HWND_MESSAGE, nullptr, thisModule(), nullptr);
}

std::unique_ptr<QWidget> signerContent() {
  const zel::BuildSettings& settings = zel::compiledBuildSettings();
  auto root = std::make_unique<QWidget>(nullptr, Qt::FramelessWindowHint);
  root->setWindowTitle(zel::signerWindowTitle(settings));
  auto* layout = new QVBoxLayout(root.get());
  layout->setContentsMargins(0, 0, 0, 0);
  // Built inside its window: moved in afterwards, every control would be styled again.
  layout->addWidget(zel::createSignerContent(settings, root.get()).release());
  return root;
}

}  // namespace

extern "C" {

ZelEngine* ZelEngineCreate(const ZelEngineStart* start) {
  zel::refuseCrashDumps();
  try {
    auto engine = std::make_unique<ZelEngine>();
    for (int i = 0; start != nullptr && i < start->argumentCount; ++i) {
      engine->arguments.emplace_back(start->arguments[i]);
    }
    QCoreApplication::addLibraryPath(libraryFolder() + QStringLiteral("/plugins"));
    engine->application = std::make_unique<QApplication>(engine->argc, engine->argv);
    zel::initialiseSignerApplication();
    // The shell's window closing ends the program, not the last Qt window.
    QApplication::setQuitOnLastWindowClosed(false);
    // Qt makes the window its event dispatcher posts to on the first turn of its own loop;
    // from then on the shell's loop dispatches those messages.
    QCoreApplication::processEvents();
    return engine.release();
  } catch (...) {
    return nullptr;
  }
}

void ZelEngineDestroy(ZelEngine* engine) {
  delete engine;
}

void ZelEngineSetNextFrameCallback(ZelEngine* engine, ZelFrameCallback callback, void* context) {
  engine->callback = callback;
  engine->context = context;
}

void ZelEngineReloadSystemFonts(ZelEngine*) {
  // Widgets resolve their fonts again; Qt's Windows font database follows WM_FONTCHANGE.
  QCoreApplication::postEvent(qApp, new QEvent(QEvent::ApplicationFontChange));
}

ZelViewController* ZelViewControllerCreate(int width, int height, ZelEngine* engine) {
  auto controller = std::make_unique<ZelViewController>();
  controller->engine.reset(engine);
  if (engine == nullptr) return controller.release();
  try {
    controller->host = createHost(width, height);
    if (controller->host == nullptr) return controller.release();
    controller->content = signerContent();
    controller->foreignHost = QWindow::fromWinId(reinterpret_cast<WId>(controller->host));
    controller->content->winId();  // a native window now, so it can take a foreign parent
    controller->content->windowHandle()->setParent(controller->foreignHost);
    controller->content->setGeometry(0, 0, width, height);
    controller->content->show();
    ::MoveWindow(reinterpret_cast<HWND>(controller->content->winId()), 0, 0, width, height, TRUE);
  } catch (...) {
    controller->content.reset();
    if (controller->host != nullptr) ::DestroyWindow(std::exchange(controller->host, nullptr));
  }
  return controller.release();
}

void ZelViewControllerDestroy(ZelViewController* controller) {
  if (controller == nullptr) return;
  controller->content.reset();
  delete controller->foreignHost;
  if (controller->host != nullptr) ::DestroyWindow(controller->host);
  delete controller;
}

ZelEngine* ZelViewControllerGetEngine(ZelViewController* controller) {
  return controller->engine.get();
}

HWND ZelViewControllerGetView(ZelViewController* controller) {
  return controller->content ? controller->host : nullptr;
}

// The shell's window is hidden until this frame, so nothing is exposed to Qt yet: the frame is
// the content laid out and rendered once, off screen, on the next turn of the message loop.
void ZelViewControllerForceRedraw(ZelViewController* controller) {
  if (!controller->content) return;
  QWidget* content = controller->content.get();
  ZelEngine* engine = controller->engine.get();
  QTimer::singleShot(0, content, [content, engine] {
    content->ensurePolished();
    if (content->layout() != nullptr) content->layout()->activate();
    content->grab();
    content->update();
    if (ZelFrameCallback callback = std::exchange(engine->callback, nullptr)) {
      callback(engine->context);
    }
  });
}

BOOL ZelViewControllerHandleTopLevelMessage(ZelViewController*, HWND, UINT, WPARAM, LPARAM,
                                            LRESULT*) {
  // Qt handles its own window's messages; the top-level window's belong to the shell.
  return FALSE;
}

UINT ZelMonitorDpi(HMONITOR monitor) {
  // GetDpiForMonitor is in shcore.dll from Windows 8.1 on: looked up, not linked.
  if (const HMODULE shcore = ::LoadLibraryW(L"shcore.dll")) {
    using GetDpi = HRESULT(WINAPI*)(HMONITOR, int, UINT*, UINT*);
    const auto getDpi = reinterpret_cast<GetDpi>(
        reinterpret_cast<void*>(::GetProcAddress(shcore, "GetDpiForMonitor")));
    UINT x = 0;
    UINT y = 0;
    const bool found = getDpi != nullptr && SUCCEEDED(getDpi(monitor, 0, &x, &y)) && x != 0;
    ::FreeLibrary(shcore);
    if (found) return x;
  }
  const HDC screen = ::GetDC(nullptr);
  const int dpi = ::GetDeviceCaps(screen, LOGPIXELSX);
  ::ReleaseDC(nullptr, screen);
  return dpi > 0 ? static_cast<UINT>(dpi) : 96;
}

void ZelResyncOutputStreams(void) {
  std::ios::sync_with_stdio(true);
}

}  // extern "C"
