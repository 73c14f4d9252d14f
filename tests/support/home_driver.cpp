/*
 * Finds widgets of the running application by object name and acts on them, processing Qt events
 * on the calling thread until the screen is no longer busy. Lookups go through find, which builds
 * section content that does not exist yet, so even a query such as enabled can change the widget
 * tree. Opening and clicking end in waitIdle, so the caller sees a finished outcome, or false on
 * timeout.
 */
#include "support/home_driver.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QScrollArea>

#include "support/identity_fixture.h"
#include "zel_escrow_rehearsal/screens/production_feedback.h"
#include "zel_escrow_rehearsal/session/production_identity_session.h"

namespace zel::test {

// The condition is tested before the clock, so one that already holds returns true without
// processing an event, and one met during the last pass still counts after the limit has passed.
bool waitUntil(const std::function<bool()>& done, int timeoutMs) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > timeoutMs) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  return true;
}

HomeDriver::HomeDriver(const BuildSettings& settings)
    : app_(std::make_unique<ProductionReviewApp>(settings, platform)) {
  app_->resize(1280, 720);
}

HomeDriver::~HomeDriver() = default;

bool HomeDriver::showAndOpen() {
  app_->show();
  return waitIdle() && home().opened();
}

void HomeDriver::setNow(std::int64_t now) const {
  home().setClock([now] { return now; });
}

ProductionTextField* HomeDriver::field(std::string_view key) const {
  return find<ProductionTextField>(key);
}

QPushButton* HomeDriver::button(std::string_view key) const {
  return find<QPushButton>(key);
}

void HomeDriver::buildSections() const {
  // A section's content may hold sections of its own.
  for (bool made = true; made;) {
    // findChildren returns a list taken before this pass builds anything, so sections created by
    // buildContent are met only in the next pass. One section nested in another takes three
    // passes: outer, inner, and a last one that builds nothing and ends the loop.
    made = false;
    for (auto* section : app_->findChildren<ProductionExpandableSection*>()) {
      if (section->contentBuilt()) continue;
      section->buildContent();
      made = true;
    }
  }
}

void HomeDriver::expandSections() const {
  for (auto* section : app_->findChildren<ProductionExpandableSection*>()) {
    section->setExpanded(true);
  }
}

bool HomeDriver::visible(std::string_view key) const {
  expandSections();
  const QWidget* widget = find(key);
  return widget != nullptr && widget->isVisibleTo(app_.get());
}

bool HomeDriver::enabled(std::string_view key) const {
  const QWidget* widget = find(key);
  return widget != nullptr && widget->isEnabled();
}

bool HomeDriver::inView(std::string_view key) const {
  const QWidget* widget = find(key);
  if (widget == nullptr || !widget->isVisible()) return false;
  const QWidget* port = find<QScrollArea>("production-scroll")->viewport();
  if (!port->isAncestorOf(widget)) return true;
  // The whole widget must fit: in a viewport 700 high, a widget 40 high at y 660 is in view, and
  // at y 680 it is not.
  return port->rect().contains(QRect(widget->mapTo(port, QPoint(0, 0)), widget->size()));
}

bool HomeDriver::cameIntoView(std::string_view key) const {
  return waitUntil([&] { return inView(key); }, 5000);
}

QString HomeDriver::text(std::string_view key) const {
  const QWidget* widget = find(key);
  if (const auto* field = qobject_cast<const ProductionTextField*>(widget)) return field->text();
  if (const auto* shown = qobject_cast<const ProductionSelectableText*>(widget)) {
    return shown->text();
  }
  if (const auto* label = qobject_cast<const QLabel*>(widget)) return label->text();
  if (const auto* button = qobject_cast<const QAbstractButton*>(widget)) {
    return withoutMnemonic(button->text());
  }
  return {};
}

QString HomeDriver::status() const {
  return home().status();
}

void HomeDriver::type(std::string_view key, std::string_view text) const {
  field(key)->setText(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
}

// Directly connected handlers run before click() returns, so waitIdle waits only for work that has
// made the screen busy by then. False can also mean that the wait timed out.
bool HomeDriver::click(std::string_view key) const {
  QPushButton* target = button(key);
  if (target == nullptr || !target->isEnabled()) return false;
  target->click();
  return waitIdle();
}

bool HomeDriver::waitIdle() const {
  return waitUntil([this] { return !home().busy(); });
}

bool HomeDriver::restore(const PrivateKey& key) const {
  type("production-backup", backupOf(key, kFixturePassphrase, session().settings()));
  type("production-password", kFixturePassphrase);
  return click("production-recover") && session().unlocked() && session().recoveryVerified();
}

void HomeDriver::fillContract(const MarketFixture& market) const {
  type("production-request", market.requestText("buyer"));
  type("production-hash", market.contractHash());
}

MarketFixture liveMarket() {
  MarketFixture market;
  market.issuedAt = QDateTime::currentMSecsSinceEpoch() - 60000;
  return market;
}

}  // namespace zel::test
