#pragma once
// The C interface that app.dll exports to the shell: the toolkit engine that runs the signer's
// window inside a child window of the shell's main window, on the shell's thread and message
// loop. Each side frees only what it created; nothing else crosses between the two.
#include <windows.h>

#ifdef __cplusplus
extern "C" {
#endif

#ifdef ZEL_ENGINE_BUILD
#define ZEL_ENGINE_EXPORT __declspec(dllexport)
#else
#define ZEL_ENGINE_EXPORT __declspec(dllimport)
#endif

typedef struct ZelEngine ZelEngine;
typedef struct ZelViewController ZelViewController;

// What the engine starts with: the program's arguments after its name, in UTF-8. The engine
// copies what it keeps.
typedef struct ZelEngineStart {
  const char* const* arguments;
  int argumentCount;
} ZelEngineStart;

typedef void (*ZelFrameCallback)(void* context);

// An engine that has loaded the signer, or null.
ZEL_ENGINE_EXPORT ZelEngine* ZelEngineCreate(const ZelEngineStart* start);
// Destroys an engine that no view controller owns.
ZEL_ENGINE_EXPORT void ZelEngineDestroy(ZelEngine* engine);
// Calls back once, after the next frame has been drawn.
ZEL_ENGINE_EXPORT void ZelEngineSetNextFrameCallback(ZelEngine* engine, ZelFrameCallback callback,
                                                     void* context);
// Picks up installed or removed fonts.
ZEL_ENGINE_EXPORT void ZelEngineReloadSystemFonts(ZelEngine* engine);

// A controller of a view of width x height physical pixels; it owns the engine from here on.
// Its engine or its view may be missing on failure.
ZEL_ENGINE_EXPORT ZelViewController* ZelViewControllerCreate(int width, int height,
                                                             ZelEngine* engine);
// Destroys the controller, its view and its engine.
ZEL_ENGINE_EXPORT void ZelViewControllerDestroy(ZelViewController* controller);
ZEL_ENGINE_EXPORT ZelEngine* ZelViewControllerGetEngine(ZelViewController* controller);
// The view's native child window, or null when there is no view.
ZEL_ENGINE_EXPORT HWND ZelViewControllerGetView(ZelViewController* controller);
// Makes a frame pending, so a next-frame callback fires even if the first frame was early.
ZEL_ENGINE_EXPORT void ZelViewControllerForceRedraw(ZelViewController* controller);
// Offers a message of the top-level window; nonzero when handled, with *result to return.
ZEL_ENGINE_EXPORT BOOL ZelViewControllerHandleTopLevelMessage(ZelViewController* controller,
                                                              HWND window, UINT message,
                                                              WPARAM wparam, LPARAM lparam,
                                                              LRESULT* result);

// The DPI of a monitor (96 is 100 %).
ZEL_ENGINE_EXPORT UINT ZelMonitorDpi(HMONITOR monitor);
// Makes the engine's own output follow a console attached after it started.
ZEL_ENGINE_EXPORT void ZelResyncOutputStreams(void);

#ifdef __cplusplus
}
#endif
