// The home screen's keyboard: Enter in a passphrase field takes the step of the state, Ctrl+O
// opens a request and Ctrl+L locks, and after each step the focus moves on to the next one.
#include <QLineEdit>
#include <QPushButton>
#include <QShortcut>

#include "zel_escrow_rehearsal/screens/production_app.h"
#include "zel_escrow_rehearsal/screens/production_app_fields.h"
#include "zel_escrow_rehearsal/session/production_identity_session.h"

namespace zel {

void ProductionReviewHome::connectKeyboard() {
  auto* lock = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_L), this);
  connect(lock, &QShortcut::activated, this, [this] { _lock(); });
  auto* open = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_O), this);
  connect(open, &QShortcut::activated, this, [this] { openRequest(); });
}

void ProductionReviewHome::connectPassphraseKeys() {
  auto& ui = *ui_;
  if (auto* password = qobject_cast<QLineEdit*>(ui.password->editor())) {
    connect(password, &QLineEdit::returnPressed, this, [this] { onPassphraseEnter(); });
  }
  if (auto* repeat = qobject_cast<QLineEdit*>(ui.repeat->editor())) {
    connect(repeat, &QLineEdit::returnPressed, this, [this] { onRepeatEnter(); });
  }
}

// Keyboard focus moves on to the control of the next step, so Enter or Space takes it.
void ProductionReviewHome::focusNextStep(Operation operation) {
  auto& ui = *ui_;
  const auto usable = [](QWidget* widget) {
    return widget != nullptr && widget->isVisible() && widget->isEnabled();
  };
  auto* review = transferPanel_->findChild<QWidget*>("transfer-review");
  auto* openRequest = transferPanel_->findChild<QWidget*>("transfer-open");
  QWidget* next = nullptr;
  switch (operation) {
    case Operation::open:
      next = ui.password->editor();
      break;
    case Operation::create:
    case Operation::exportBackup:
      next = ui.copyBackup;
      break;
    case Operation::unlock:
      next = !session_.canSign() ? (ui.backup != nullptr ? ui.backup->editor() : nullptr)
             : usable(review)    ? review
                                 : openRequest;
      break;
    case Operation::recover:
      next = usable(review) ? review : ui.enrollment;
      break;
  }
  if (usable(next)) next->setFocus(Qt::OtherFocusReason);
}

// With nothing saved: create when the repeat is typed, else restore a pasted backup. With an
// identity saved: a pasted backup is verified (which also unlocks), else the identity unlocks.
void ProductionReviewHome::onPassphraseEnter() {
  if (busy_ || session_.canSign()) return;
  const bool saved = session_.identitySaved();
  const bool backupPasted = ui_->backup != nullptr && !ui_->backup->text().isEmpty();
  if (!saved && !ui_->repeat->text().isEmpty()) {
    _run(Operation::create);
  } else if (backupPasted) {
    _run(Operation::recover);
  } else if (saved && !session_.unlocked()) {
    _run(Operation::unlock);
  }
}

void ProductionReviewHome::onRepeatEnter() {
  if (!busy_ && !session_.identitySaved()) _run(Operation::create);
}

void ProductionReviewHome::openRequest() {
  if (transferPanel_ == nullptr) return;  // storage not opened yet
  auto* open = transferPanel_->findChild<QPushButton*>("transfer-open");
  if (!opened_ || open == nullptr || !open->isVisible() || !open->isEnabled()) return;
  open->setFocus(Qt::ShortcutFocusReason);
  open->click();
}

}  // namespace zel
