#pragma once
// Screens in chosen states, rendered offscreen to PNG files. Each file of this folder adds its
// shots with ZEL_SHOT; the program renders every one into the folder it is given.
#include <QWidget>
#include <functional>
#include <memory>
#include <string>

namespace zel::shots {

// The widget to render and whatever must stay alive while it is rendered (it may own the
// widget). A widget that was not resized is rendered 1280 pixels wide; a scrolling screen is
// grown until its whole column shows.
struct Rendered {
  QWidget* widget = nullptr;
  std::shared_ptr<void> owner;
};

// Builds a widget in the state to show. A builder may run the event loop (settle, or
// runTask) to reach its state.
using ShotBuilder = std::function<Rendered()>;

bool addShot(std::string name, ShotBuilder build);

// Processes events until `done` holds or `timeoutMs` passes; whether it holds.
bool settle(const std::function<bool()>& done, int timeoutMs = 20000);

}  // namespace zel::shots

// Defines a shot named `id`; the body returns a Rendered.
#define ZEL_SHOT(id)                                                                      \
  static ::zel::shots::Rendered id##_build();                                             \
  [[maybe_unused]] static const bool id##_added = ::zel::shots::addShot(#id, id##_build); \
  static ::zel::shots::Rendered id##_build()
