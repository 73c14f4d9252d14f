// The signer's process refuses core dumps before it holds any key.
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "zel_escrow_desktop/process_protection.h"

namespace zel {
namespace {

// In a child process: the protections would also stop the sanitizers' leak check of this one.
TEST(ProcessProtection, NoCoreDumpAndNotDumpable) {
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const bool done = refuseCrashDumps();
    rlimit core{};
    getrlimit(RLIMIT_CORE, &core);
    const bool refused =
        done && core.rlim_cur == 0 && core.rlim_max == 0 && prctl(PR_GET_DUMPABLE, 0, 0, 0, 0) == 0;
    _exit(refused ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace zel
