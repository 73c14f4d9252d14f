// The Linux program: refuses crash dumps, then starts the entry of the signer library.
#include <cstdio>
#include <cstdlib>

#include "zel_escrow_desktop/entry/main.h"
#include "zel_escrow_desktop/process_protection.h"

namespace {

bool displayAvailable() {
  const char* platform = std::getenv("QT_QPA_PLATFORM");
  if (platform != nullptr && *platform != '\0') return true;
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  zel::refuseCrashDumps();
  if (!displayAvailable()) {
    std::fputs("No display: the signer needs a desktop session (DISPLAY or WAYLAND_DISPLAY).\n",
               stderr);
    return 2;
  }
  return zel::runSignerWindow(argc, argv);
}
