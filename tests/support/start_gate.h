#pragma once
// Lets a fixed number of threads start at the same moment.
//
// Not std::barrier: the mingw-w64 libstdc++ of the Windows build waits in it through its atomic
// wait, which without futexes can lose a wake-up, and the test then hangs under load.
#include <condition_variable>
#include <mutex>

namespace zel::test {

class StartGate {
 public:
  explicit StartGate(int threads) : waiting_(threads) {}

  void arriveAndWait() {
    std::unique_lock lock(mutex_);
    if (--waiting_ == 0) {
      opened_.notify_all();
      return;
    }
    opened_.wait(lock, [this] { return waiting_ == 0; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable opened_;
  int waiting_;
};

}  // namespace zel::test
