#pragma once
// The interface between the home screen and the sections it hosts.
#include <QWidget>
#include <chrono>
#include <cstdint>
#include <functional>
#include <utility>

namespace zel {

// Whole milliseconds since the epoch.
using Clock = std::function<std::int64_t()>;

inline std::int64_t systemNowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// What the home screen needs from every section it hosts. The constructor takes the session and
// the current lock epoch (a manual review of a market document also the market public key, the
// transfer section the files channel).
class ProductionPanel : public QWidget {
  Q_OBJECT
 public:
  using QWidget::QWidget;
  // The home screen locked since the last call: drop reviews and approvals.
  virtual void setLockEpoch(std::uint64_t epoch) = 0;
  // The session's flags changed: recompute what is shown and enabled.
  virtual void refresh() = 0;
  // The time every review and approval is checked against; the system clock unless a test sets
  // another (an empty clock sets it back).
  void setClock(Clock clock) { clock_ = clock ? std::move(clock) : Clock(systemNowMs); }
  // The user acted in another section: a failure shown here is old news.
  virtual void forgetFailure() {}

 signals:
  // The user started an action here.
  void acted();

 protected:
  std::int64_t now() const { return clock_(); }

 private:
  Clock clock_ = systemNowMs;
};

}  // namespace zel
