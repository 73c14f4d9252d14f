#pragma once
// A FIFO without a writer put at a path between a reader's type check and its open, through the
// file layer's seam, and a watchdog that lets a reader stuck in that FIFO's open go again, so a
// reader that opens without O_NONBLOCK fails its test instead of hanging it. POSIX only.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <thread>

#include "support/fault_files.h"

namespace zel::test {

// After the nth type check of the path (from 1), whatever is there is replaced by a FIFO.
inline void fifoAfterTypeCheck(FaultFiles& files, const std::filesystem::path& path, int nth = 1) {
  files.after = [path, nth, seen = std::make_shared<int>(0)](const FaultFiles::Call& call) {
    if (call.operation != "pathType" || call.path != path || ++*seen != nth) return;
    std::filesystem::remove(path);
    ::mkfifo(path.c_str(), 0600);
  };
}

// Runs the read and tells whether it had to be let go: a reader still in the FIFO's open after
// the patience is released by a writer that opens and closes at once. Such a writer's open
// succeeds only while a reader holds the FIFO open, so a reader that never waited is not seen.
inline bool heldByFifo(const std::filesystem::path& fifo, const std::function<void()>& read,
                       std::chrono::milliseconds patience = std::chrono::seconds(5)) {
  std::atomic<bool> finished{false};
  std::atomic<bool> released{false};
  std::thread watchdog([&] {
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (!finished) {
      if (std::chrono::steady_clock::now() >= deadline) {
        const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) {
          released = true;
          ::close(fd);
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });
  struct Join {
    std::atomic<bool>& finished;
    std::thread& watchdog;
    ~Join() {
      finished = true;
      watchdog.join();
    }
  } join{finished, watchdog};
  read();
  return released;
}

}  // namespace zel::test
