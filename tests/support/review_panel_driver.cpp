/*
 * Finds the controls of one review panel by object name, made of the panel's key and a suffix, and
 * operates them directly. A missing control counts as neither shown nor enabled, and press and
 * tick ask shown first, so they refuse a control the user could not reach. reviewAndSign chains
 * these actions and stops at the first that fails. unverifiedSession stands apart: it prepares a
 * session from a stored record.
 */
#include "support/review_panel_driver.h"

#include <QApplication>
#include <QKeyEvent>

#include "support/run_task.h"
#include "zel_escrow_rehearsal/session/production_identity_session.h"

namespace zel::test {
namespace {

void sendKey(QWidget* target, int key, Qt::KeyboardModifiers modifiers, const QString& text = {}) {
  QKeyEvent press(QEvent::KeyPress, key, modifiers, text);
  QApplication::sendEvent(target, &press);
  QKeyEvent release(QEvent::KeyRelease, key, modifiers, text);
  QApplication::sendEvent(target, &release);
}

// "funding-panel" drives the controls named "funding-...".
std::string keyOf(const ProductionReviewPanel& panel) {
  std::string name = panel.objectName().toStdString();
  // For "funding-panel" rfind gives 7 and the key is "funding"; a name without the suffix is kept
  // whole, as rfind then gives npos.
  return name.substr(0, name.rfind("-panel"));
}

}  // namespace

std::unique_ptr<VerifiedSession> unverifiedSession(const PrivateKey& key,
                                                   const BuildSettings& settings) {
  auto held = std::make_unique<VerifiedSession>(settings);
  // The record is put in the store before open() runs, and placing it there directly avoids a
  // restore, which would leave the session verified.
  held->store.records[held->session.identityNamespace()] =
      backupOf(key, kFixturePassphrase, settings);
  runTask(held->session.open());
  runTask(held->session.unlock(std::string(kFixturePassphrase)));
  return held;
}

ReviewPanelDriver::ReviewPanelDriver(ProductionReviewPanel& panel)
    : panel_(&panel), key_(keyOf(panel)) {}

// The parameter is empty once moved from, so panel_ and key_ are derived from owned_. This works
// because owned_ is declared, and so initialized, before them.
ReviewPanelDriver::ReviewPanelDriver(std::unique_ptr<ProductionReviewPanel> panel)
    : owned_(std::move(panel)), panel_(owned_.get()), key_(keyOf(*panel_)) {}

void ReviewPanelDriver::setNow(std::int64_t now) const {
  panel_->setClock([now] { return now; });
}

ProductionTextField* ReviewPanelDriver::field(const std::string& name) const {
  return find<ProductionTextField>(name);
}

void ReviewPanelDriver::fill(const Inputs& inputs) const {
  for (const auto& [name, text] : inputs) field(name)->setText(QString::fromStdString(text));
}

ReviewPanelDriver::Inputs ReviewPanelDriver::texts(const Inputs& names) const {
  Inputs current;
  for (const auto& [name, text] : names) current[name] = field(name)->text().toStdString();
  return current;
}

bool ReviewPanelDriver::shown(const std::string& suffix) const {
  const QWidget* widget = find(suffix);
  return widget != nullptr && widget->isVisibleTo(panel_);
}

bool ReviewPanelDriver::enabled(const std::string& suffix) const {
  const QWidget* widget = find(suffix);
  return widget != nullptr && widget->isEnabled();
}

bool ReviewPanelDriver::press(const std::string& suffix) const {
  auto* button = find<QPushButton>(suffix);
  if (button == nullptr || !shown(suffix) || !button->isEnabled()) return false;
  button->click();
  return true;
}

// A click toggles the box, so one that is already ticked becomes unticked and the result is false.
bool ReviewPanelDriver::tick() const {
  if (!shown("confirm")) return false;
  find<QCheckBox>("confirm")->click();
  return ticked();
}

bool ReviewPanelDriver::ticked() const {
  return find<QCheckBox>("confirm")->isChecked();
}

// Nothing here waits between the steps, so each outcome must be shown by the time its click
// returns.
bool ReviewPanelDriver::reviewAndSign() const {
  return press("review") && shown("reviewed") && tick() && press("sign") && shown("result");
}

// With "abc" in the field, Shift+Right from the start selects "a" and the typed x replaces it,
// giving "xbc".
void ReviewPanelDriver::typeOneCharacter(const std::string& name) const {
  QWidget* editor = field(name)->editor();
  sendKey(editor, Qt::Key_Home, Qt::NoModifier);
  sendKey(editor, Qt::Key_Right, Qt::ShiftModifier);
  sendKey(editor, Qt::Key_X, Qt::NoModifier, QStringLiteral("x"));
}

QString ReviewPanelDriver::reviewed() const {
  return find<ProductionSelectableText>("reviewed")->text();
}

QString ReviewPanelDriver::result() const {
  return find<ProductionSelectableText>("result")->text();
}

QString ReviewPanelDriver::status() const {
  // Shown in its place, or under the button that an outcome line says it for.
  const auto* line = find<ProductionStatusLine>("status");
  return shown("status") || line->repeated() ? line->text() : QString();
}

// A hidden box can keep its tick, so ticked() is asked as well as shown("confirm").
bool ReviewPanelDriver::empty() const {
  return !shown("reviewed") && !shown("confirm") && !ticked() && !shown("result") &&
         !shown("copy") && !enabled("sign");
}

}  // namespace zel::test
