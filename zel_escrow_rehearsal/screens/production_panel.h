#pragma once
// The interface between the home screen and the sections it hosts.
#include <QWidget>
#include <cstdint>

namespace zel {

// What the home screen needs from every section it hosts. The constructor takes the session,
// the market public key and the current lock epoch (the transfer section also the files
// channel).
class ProductionPanel : public QWidget {
  Q_OBJECT
 public:
  using QWidget::QWidget;
  // The home screen locked since the last call: drop reviews and approvals.
  virtual void setLockEpoch(std::uint64_t epoch) = 0;
  // The session's flags changed: recompute what is shown and enabled.
  virtual void refresh() = 0;
};

}  // namespace zel
