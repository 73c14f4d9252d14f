#pragma once
// Drives the real home screen the way a user does: finds controls by their keys, types, clicks
// and waits for the screen to finish. The application root is real (a real key store in the
// process's LOCALAPPDATA); only the file dialogs and the browser are fakes.
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "support/fake_public_file_platform.h"
#include "support/market_fixture.h"
#include "zel_escrow_rehearsal/screens/production_app.h"

namespace zel::test {

// Processes events until `done` holds or `timeoutMs` passes; whether it holds.
bool waitUntil(const std::function<bool()>& done, int timeoutMs = 30000);

class HomeDriver {
 public:
  explicit HomeDriver(const BuildSettings& settings = fixtureSettings());
  ~HomeDriver();

  // Shows the window (which opens storage by itself) and waits for the open to finish.
  bool showAndOpen();

  ProductionReviewApp& app() const { return *app_; }
  ProductionReviewHome& home() const { return app_->home(); }
  ProductionIdentitySession& session() const { return app_->session(); }
  // The screen and every section see this time from now on.
  void setNow(std::int64_t now) const;

  // Finds a control by its key, anywhere on the screen: a section whose content is made when it
  // first opens makes it first, as a user opening it would.
  template <typename T = QWidget>
  T* find(std::string_view key) const {
    buildSections();
    return app_->findChild<T*>(QString::fromUtf8(key.data(), static_cast<qsizetype>(key.size())));
  }
  void buildSections() const;
  ProductionTextField* field(std::string_view key) const;
  QPushButton* button(std::string_view key) const;
  // Whether the screen offers the control: it is shown once the user opens every expandable
  // section (this opens them).
  bool visible(std::string_view key) const;
  void expandSections() const;
  bool enabled(std::string_view key) const;
  // Shown whole inside the visible part of the scrolling column (or outside the column, as
  // the title bar is), without the user scrolling.
  bool inView(std::string_view key) const;
  // Waits until the widget is in view, as the screen scrolls it there on its next turn.
  bool cameIntoView(std::string_view key) const;
  QString text(std::string_view key) const;
  QString status() const;

  void type(std::string_view key, std::string_view text) const;
  // Clicks and waits until no identity operation runs.
  bool click(std::string_view key) const;
  bool waitIdle() const;

  // Restores the key's backup into empty storage through the screen: unlocked and verified.
  bool restore(const PrivateKey& key) const;
  // Puts the buyer's contract request and its hash into the manual fields.
  void fillContract(const MarketFixture& market) const;

  FakePublicFilePlatform platform;

 private:
  std::unique_ptr<ProductionReviewApp> app_;
};

// A market fixture whose challenges are open now, so the screen's own clock accepts them.
MarketFixture liveMarket();

}  // namespace zel::test
