#include <sys/resource.h>

#include "zel_escrow_desktop/process_protection.h"
#if defined(__linux__)
#include <sys/prctl.h>
#endif

namespace zel {

bool refuseCrashDumps() noexcept {
  const rlimit none{0, 0};
  bool done = setrlimit(RLIMIT_CORE, &none) == 0;
#if defined(__linux__)
  // Also keeps other processes of the same user from attaching with ptrace.
  done = prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) == 0 && done;
#endif
  return done;
}

}  // namespace zel
