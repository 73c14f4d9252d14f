#include <windows.h>

#include "zel_escrow_desktop/process_protection.h"

namespace zel {

bool refuseCrashDumps() noexcept {
  // No fault dialog that would offer to send a dump.
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
  return true;
}

}  // namespace zel
