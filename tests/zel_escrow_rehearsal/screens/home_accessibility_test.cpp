// Every control a user can reach, on a screen with every section open and filled: each has a
// name for assistive technology, Tab visits all of them in the order they are drawn, and each
// shows that it has the focus.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAccessible>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <functional>
#include <vector>

#include "support/home_driver.h"
#include "support/home_fixture.h"
#include "support/identity_fixture.h"
#include "support/keyboard.h"
#include "support/request_files.h"
#include "support/spend_fixture.h"
#include "zel_escrow_rehearsal/screens/production_funding_panel.h"
#include "zel_escrow_rehearsal/screens/production_transfer_panel.h"
#include "zel_escrow_rehearsal/session/production_identity_session.h"

namespace zel::test {
namespace {

std::string keyOf(const QWidget* widget) {
  for (const QWidget* at = widget; at != nullptr; at = at->parentWidget()) {
    if (!at->objectName().isEmpty()) return at->objectName().toStdString();
  }
  return widget->metaObject()->className();
}

bool interactive(const QWidget* widget) {
  if (qobject_cast<const QScrollBar*>(widget) != nullptr) return false;
  if (const auto* label = qobject_cast<const QLabel*>(widget)) {
    return (label->textInteractionFlags() &
            (Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard)) != 0;
  }
  return qobject_cast<const QAbstractButton*>(widget) != nullptr ||
         qobject_cast<const QLineEdit*>(widget) != nullptr ||
         qobject_cast<const QPlainTextEdit*>(widget) != nullptr;
}

class HomeAccessibility : public HomeDriverTest {
 protected:
  // The screen with a backup shown, an approved guided funding request, a reviewed manual
  // contract, a reviewed manual funding request and every section open.
  void fill() {
    ASSERT_TRUE(driver->showAndOpen());
    ASSERT_TRUE(driver->restore(fixtureKey("buyer")));
    ASSERT_TRUE(driver->click("production-export"));
    ASSERT_TRUE(driver->click("production-enrollment"));

    const MarketFixture funding;
    reviewGuided("3-funding-request.json", funding.fundingRequest("buyer"), funding.fundingNow());
    auto* panel = driver->find<ProductionTransferPanel>("guided-transfer-panel");
    driver->find<QAbstractButton>("transfer-code-matches")->click();
    driver->find<QAbstractButton>("transfer-confirm")->click();
    driver->button("transfer-approve")->click();
    ASSERT_TRUE(panel->approval());

    driver->expandSections();
    driver->fillContract(liveMarket());
    ASSERT_TRUE(driver->click("production-review"));
    auto* manual = driver->find<ProductionFundingPanel>("funding-panel");
    manual->setClock([at = funding.fundingNow()] { return at; });
    driver->type("funding-contract", funding.contractHash());
    driver->type("funding-terms", funding.fundingTermsHash());
    driver->type("funding-request", funding.fundingRequestText("buyer"));
    driver->button("funding-review")->click();
    ASSERT_TRUE(driver->visible("funding-escrow-address"));
    driver->expandSections();
    QCoreApplication::processEvents();
  }

  // Opens the request in the guided section and reviews it at the given time.
  void reviewGuided(const char* name, const Json& request, std::int64_t at) {
    auto* panel = driver->find<ProductionTransferPanel>("guided-transfer-panel");
    panel->setClock([at] { return at; });
    const QString path = scratch(QString::fromUtf8(name));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray::fromStdString(transferText(request, driver->session().settings())));
    file.close();
    driver->platform.openAnswers.push_back(path);
    driver->button("transfer-open")->click();
    ASSERT_TRUE(waitUntil([&] { return !panel->opening() && panel->requestText(); }));
    driver->button("transfer-review")->click();
    ASSERT_TRUE(panel->reviewed()) << panel->status().toStdString();
  }

  std::vector<QWidget*> shownInteractive() const {
    std::vector<QWidget*> out;
    for (QWidget* widget : driver->app().findChildren<QWidget*>()) {
      if (widget->isVisibleTo(&driver->app()) && interactive(widget)) out.push_back(widget);
    }
    return out;
  }

  // The widgets Tab gives the focus to, in the order of the focus chain: a widget with a focus
  // proxy (a labelled field) is a stop whose focus goes to the proxy.
  std::vector<QWidget*> tabStops() const {
    std::vector<QWidget*> out;
    QWidget* top = &driver->app();
    for (QWidget* at = top->nextInFocusChain(); at != top; at = at->nextInFocusChain()) {
      QWidget* target = at;
      while (target->focusProxy() != nullptr) target = target->focusProxy();
      // A part of a compound (a text edit's viewport) hands the focus up: no stop of its own.
      if (target != at && target->isAncestorOf(at)) continue;
      const bool stop = at->isVisibleTo(top) && target->isEnabled() &&
                        (target->focusPolicy() & Qt::TabFocus) == Qt::TabFocus;
      if (stop && (out.empty() || out.back() != target)) out.push_back(target);
    }
    return out;
  }

  // Every enabled control is a Tab stop, the stops run as drawn, and real Tab presses walk them.
  void expectTabFollowsTheDrawing();
};

TEST_F(HomeAccessibility, EveryControlAndSelectableTextHasAName) {
  fill();
  const std::vector<QWidget*> widgets = shownInteractive();
  ASSERT_GT(widgets.size(), 40u);
  for (QWidget* widget : widgets) {
    SCOPED_TRACE(keyOf(widget));
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(widget);
    ASSERT_NE(accessible, nullptr);
    const QString name = accessible->text(QAccessible::Name);
    EXPECT_FALSE(name.trimmed().isEmpty());
    EXPECT_FALSE(name.contains(QLatin1Char('&'))) << name.toStdString();
  }
}

TEST_F(HomeAccessibility, TabReachesEveryControlInTheOrderItIsDrawn) {
  fill();
  // The guided review block is made by its first review, after the rest of the window.
  const struct {
    const char* name;
    std::function<void()> guided;
  } states[] = {
      {"guided funding approved", [] {}},
      {"guided withdrawal reviewed, address pasted",
       [this] {
         const SpendFixture payout;
         const Json spend = payout.build().request;
         const Json request = orderWithdrawalRequest(
             spend, withdrawalOf(spend, fixtureKey("buyer"), driver->session().settings()));
         reviewGuided("4-withdrawal-request.json", request, payout.now());
         driver->find<QAbstractButton>("transfer-code-matches")->click();
         driver->type("transfer-wallet-address",
                      request["withdrawal"]["destination"].get<std::string>());
         ASSERT_TRUE(driver->visible("transfer-confirm") && driver->visible("transfer-approve"));
         QCoreApplication::processEvents();
       }},
  };
  for (const auto& state : states) {
    SCOPED_TRACE(state.name);
    state.guided();
    if (HasFatalFailure()) return;
    expectTabFollowsTheDrawing();
  }
}

void HomeAccessibility::expectTabFollowsTheDrawing() {
  const std::vector<QWidget*> stops = tabStops();
  for (QWidget* widget : shownInteractive()) {
    if (qobject_cast<QLabel*>(widget) != nullptr || !widget->isEnabled()) continue;
    EXPECT_NE(std::find(stops.begin(), stops.end(), widget), stops.end())
        << keyOf(widget) << " is not reached with Tab";
  }
  // Top to bottom, and left to right within a row, as drawn on the unscrolled screen.
  const auto* scroll = driver->find<QScrollArea>("production-scroll");
  const auto place = [&](const QWidget* widget) {
    if (!scroll->widget()->isAncestorOf(widget)) return widget->mapTo(&driver->app(), QPoint());
    return widget->mapTo(scroll->widget(), QPoint()) + scroll->mapTo(&driver->app(), QPoint());
  };
  for (std::size_t i = 1; i < stops.size(); ++i) {
    const QPoint before = place(stops[i - 1]);
    const QPoint after = place(stops[i]);
    const bool sameRow = std::abs(after.y() - before.y()) < 4;
    EXPECT_TRUE(sameRow ? after.x() > before.x() : after.y() > before.y())
        << keyOf(stops[i]) << " at " << after.x() << "," << after.y() << " follows "
        << keyOf(stops[i - 1]) << " at " << before.x() << "," << before.y();
  }
  // Real Tab presses walk the same chain.
  stops.front()->setFocus(Qt::TabFocusReason);
  for (std::size_t i = 1; i < stops.size(); ++i) {
    pressKey(&driver->app(), Qt::Key_Tab);
    ASSERT_EQ(focused(), stops[i])
        << "after " << keyOf(stops[i - 1]) << " came " << (focused() ? keyOf(focused()) : "nothing")
        << ", not " << keyOf(stops[i]);
  }
}

TEST_F(HomeAccessibility, TheFocusedControlLooksFocused) {
  fill();
  for (QWidget* widget : tabStops()) {
    SCOPED_TRACE(keyOf(widget));
    widget->clearFocus();
    QCoreApplication::processEvents();
    const QImage plain = widget->grab().toImage();
    widget->setFocus(Qt::TabFocusReason);
    QCoreApplication::processEvents();
    ASSERT_TRUE(widget->hasFocus());
    EXPECT_NE(widget->grab().toImage(), plain);
  }
}

}  // namespace
}  // namespace zel::test
