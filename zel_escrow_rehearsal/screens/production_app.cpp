#include "zel_escrow_rehearsal/screens/production_app.h"

#include <QGuiApplication>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include "zel_escrow_desktop/build_settings.h"
#include "zel_escrow_desktop/desktop_key_store.h"
#include "zel_escrow_desktop/desktop_public_files.h"
#include "zel_escrow_rehearsal/documents/production_identity.h"
#include "zel_escrow_rehearsal/screens/production_app_fields.h"
#include "zel_escrow_rehearsal/screens/production_review_panel.h"
#include "zel_escrow_rehearsal/session/production_identity_session.h"
#include "zel_market_escrow_lab/failures.h"

namespace zel {

using home::kBackupPassphrase;
using home::kRecoveryPassphrase;

namespace {

using Tone = ProductionStatusLine::Tone;

// The field text as UTF-8; the intermediate copy is wiped since it may be a passphrase.
std::string takeText(const ProductionTextField& field) {
  QByteArray bytes = field.text().toUtf8();
  std::string text(bytes.constData(), static_cast<std::size_t>(bytes.size()));
  bytes.fill('\0');
  return text;
}

const char* flag(bool value) {
  return value ? "true" : "false";
}

}  // namespace

ProductionReviewHome::ProductionReviewHome(ProductionIdentitySession& session,
                                           DesktopPublicFiles& channel, std::string marketPublicKey,
                                           QWidget* parent)
    : QWidget(parent),
      session_(session),
      channel_(channel),
      marketPublicKey_(std::move(marketPublicKey)),
      ui_(std::make_unique<Fields>()) {
  setObjectName("production-home");
  buildLayout();
  refresh();
}

ProductionReviewHome::~ProductionReviewHome() {
  ++lockEpoch_;
  session_.lock();
  disconnect(qApp, nullptr, this, nullptr);
  // It reports into this screen, so it goes while the screen is whole; it empties its fields.
  delete contractPanel_;
  for (auto* field : {ui_->password, ui_->repeat, ui_->backup}) {
    if (field == nullptr) continue;  // a section never opened
    field->blockSignals(true);
    field->clear();
  }
}

void ProductionReviewHome::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (shown_) return;
  shown_ = true;
  connect(qApp, &QGuiApplication::applicationStateChanged, this,
          &ProductionReviewHome::onApplicationState);
  _run(Operation::open);
}

void ProductionReviewHome::_run(Operation operation) {
  if (busy_) return;
  const std::uint64_t epoch = lockEpoch_;
  busy_ = true;
  status_.clear();
  publicResult_.clear();
  refresh();
  // The task runs on by itself; every step after a wait checks that the screen still exists.
  _perform(operation, epoch, takeText(*ui_->password), takeText(*ui_->repeat),
           ui_->backup != nullptr ? takeText(*ui_->backup) : std::string());
}

QCoro::Task<void> ProductionReviewHome::_perform(Operation operation, std::uint64_t epoch,
                                                 std::string password, std::string repeat,
                                                 std::string backup) {
  QPointer<ProductionReviewHome> self(this);
  std::optional<QString> failure;
  try {
    co_await _apply(operation, std::move(password), std::move(repeat), std::move(backup), epoch);
  } catch (const IdentityFailure& identity) {
    failure = qtText(identity.message()) + " [" +
              identityProblemName(identity.problem()) + "]";
  } catch (...) {
    failure = qtText(kGeneralFailure);
  }
  wipeString(password);
  wipeString(repeat);
  if (!self || !_current(epoch)) co_return;
  if (failure) _fail(*failure);
  busy_ = false;
  ui_->password->clear();
  ui_->repeat->clear();
  refresh();
}

QCoro::Task<void> ProductionReviewHome::_apply(Operation operation, std::string password,
                                               std::string repeat, std::string backup,
                                               std::uint64_t epoch) {
  QPointer<ProductionReviewHome> self(this);
  ProductionIdentitySession& session = session_;
  const auto applies = [&] { return self && _current(epoch); };
  switch (operation) {
    case Operation::open:
      opened_ = false;
      co_await session.open();
      if (applies()) opened_ = true;
      break;
    case Operation::create: {
      const bool same = password == repeat;
      wipeString(repeat);
      if (!same || password.empty()) throw StateFailure("Passphrases differ.");
      std::string text = co_await session.create(std::move(password));
      if (!applies()) break;
      shownBackup_ = qtText(text);
      setStatus(
          "Save this encrypted backup and its passphrase separately. Paste your saved backup "
          "below to verify recovery.",
          Tone::success);
      break;
    }
    case Operation::unlock:
      co_await session.unlock(std::move(password));
      if (!applies()) break;
      setStatus(session.recoveryVerified()
                    ? "Unlocked. Your earlier backup check is verified. Review the current order "
                      "before approving."
                    : "Identity unlocked. Verify your separate backup once on this device before "
                      "approving.",
                Tone::success);
      break;
    case Operation::recover:
      if (session.identitySaved()) {
        co_await session.verifyRecovery(std::move(backup), std::move(password));
      } else {
        co_await session.restoreEmpty(std::move(backup), std::move(password));
      }
      if (!applies()) break;
      if (ui_->backup != nullptr) ui_->backup->clear();
      shownBackup_.clear();
      setStatus(
          "Recovery verified and remembered on this device. Next time, unlock with your "
          "passphrase.",
          Tone::success);
      break;
    case Operation::exportBackup: {
      std::string text = co_await session.exportBackup();
      if (applies()) shownBackup_ = qtText(text);
      break;
    }
  }
}

void ProductionReviewHome::_fail(const QString& text) {
  if (contractPanel_ != nullptr) contractPanel_->discardReview();
  publicResult_.clear();
  setStatus(text, Tone::refusal);
}

void ProductionReviewHome::showEnrollment() {
  try {
    publicResult_ = qtText(compactText(session_.enrollment()));
  } catch (...) {
    publicResult_.clear();
    setStatus(qtText(kGeneralFailure), Tone::refusal);
  }
  refresh();
}

void ProductionReviewHome::_lock() {
  ++lockEpoch_;
  session_.lock();
  _clear();
  busy_ = false;
  setStatus(qtText(kLockedStatus), Tone::neutral);
  for (ProductionPanel* panel : panels()) panel->setLockEpoch(lockEpoch_);
  refresh();
}

void ProductionReviewHome::_clear() {
  ui_->password->clear();
  ui_->repeat->clear();
  if (ui_->backup != nullptr) ui_->backup->clear();
  shownBackup_.clear();
  publicResult_.clear();
}

void ProductionReviewHome::onApplicationState(Qt::ApplicationState state) {
  if (state != Qt::ApplicationActive) _lock();
}

void ProductionReviewHome::setStatus(const QString& text, Tone tone) {
  status_ = text;
  statusTone_ = tone;
}

void ProductionReviewHome::setClock(Clock clock) {
  clock_ = clock ? std::move(clock) : Clock(systemNowMs);
  for (ProductionPanel* panel : panels()) panel->setClock(clock_);
}

void ProductionReviewHome::refresh() {
  auto& ui = *ui_;
  revealNews(ui.status->text(), ui.publicResult->text());
  ui.progress->setVisible(busy_);
  ui.status->setStatus(status_, statusTone_);
  ui.open->setVisible(!opened_);
  ui.open->setEnabled(!busy_);
  ui.identityArea->setVisible(opened_);
  // Nothing below shows before storage is open; worked out now, it would only be styled early,
  // in the way of the first frame.
  if (!opened_) return;
  refreshIdentity();
  placePassphrase();
  refreshRecovery();
  refreshPublicResult();
  for (auto* field : {ui.password, ui.repeat}) field->setEnabled(!busy_);
  for (auto* button : {ui.create, ui.unlock, ui.enrollment, ui.copyPublic}) {
    button->setEnabled(!busy_);
  }
  refreshPanels();
}

void ProductionReviewHome::refreshIdentity() {
  auto& ui = *ui_;
  const bool unlocked = session_.unlocked();
  const bool verified = session_.canSign();
  const bool saved = session_.identitySaved();
  ui.identityStatus->setText(verified   ? "Recovery verified"
                             : unlocked ? "Identity unlocked — recovery verification required"
                             : saved    ? "Production identity saved"
                                        : "No production identity saved");
  ui.credentials->setVisible(!verified);
  ui.guidance->setText(saved ? "Unlock with your original backup passphrase. Switching apps locks "
                               "the signer."
                             : "Choose a private passphrase of at least 16 characters for a new "
                               "identity, or restore your saved backup with its original "
                               "passphrase.");
  ui.repeat->setVisible(!saved);
  ui.create->setVisible(!saved);
  ui.unlockHint->setVisible(saved);
  ui.unlock->setVisible(saved);
  ui.enrollment->setVisible(verified);
  ui.publicIdentity->setVisible(unlocked);
  ui.publicKey->setText(qtText(session_.publicKey().value_or(std::string())));
}

// One passphrase field, placed and labelled by state.
void ProductionReviewHome::placePassphrase() {
  auto& ui = *ui_;
  const bool verified = session_.canSign();
  QVBoxLayout* passwordHome = verified ? ui.recovery->contentLayout() : ui.credentialsLayout;
  if (passwordHome->indexOf(ui.password) < 0) {
    passwordHome->insertWidget(verified ? 0 : 1, ui.password);
    // Keyboard order follows the field to its new place.
    if (verified) {
      QWidget::setTabOrder(ui.recovery->headerButton(), ui.password->editor());
    } else {
      QWidget::setTabOrder(ui.lock, ui.password->editor());
      QWidget::setTabOrder(ui.password->editor(), ui.repeat->editor());
    }
  }
  ui.password->setLabel(verified ? kBackupPassphrase : kRecoveryPassphrase);
}

void ProductionReviewHome::refreshRecovery() {
  auto& ui = *ui_;
  const bool unlocked = session_.unlocked();
  const bool verified = session_.canSign();
  const std::pair<bool, bool> pair{unlocked, verified};
  if (recoveryState_ != pair) {
    recoveryState_ = pair;
    ui.recovery->setObjectName(
        QStringLiteral("production-recovery-options-%1-%2").arg(flag(verified), flag(unlocked)));
    ui.recovery->setExpanded(unlocked && !verified);
  }
  // A backup just shown sits in this section: open it, or the user cannot see what to save.
  const bool backupShown = !shownBackup_.isEmpty();
  if (backupShown && (ui.shownBackup == nullptr || ui.shownBackup->text() != shownBackup_)) {
    ui.recovery->setExpanded(true);
  }
  if (ui.recovery->contentBuilt()) refreshRecoveryContent();
}

void ProductionReviewHome::refreshRecoveryContent() {
  auto& ui = *ui_;
  const bool verified = session_.canSign();
  const bool backupShown = !shownBackup_.isEmpty();
  ui.recoveryHint->setVisible(!verified);
  ui.exportBackup->setVisible(session_.unlocked());
  ui.backupHeading->setVisible(backupShown);
  ui.shownBackup->setVisible(backupShown);
  ui.shownBackup->setText(shownBackup_);
  ui.copyBackup->setVisible(backupShown);
  ui.recover->setText(session_.identitySaved() ? "Verify recovery"
                                               : "Restore existing production identity");
  setButtonStyle(ui.recover, verified ? ButtonStyle::secondary : ButtonStyle::primary);
  ui.backup->setEnabled(!busy_);
  for (auto* button : {ui.exportBackup, ui.copyBackup, ui.recover}) button->setEnabled(!busy_);
}

void ProductionReviewHome::refreshPublicResult() {
  auto& ui = *ui_;
  ui.publicResult->setVisible(!publicResult_.isEmpty());
  ui.publicResult->setText(publicResult_);
  ui.copyPublic->setVisible(!publicResult_.isEmpty());
}

void ProductionReviewHome::revealNews(const QString& previousStatus,
                                      const QString& previousResult) {
  // Bring a new result, else a new status, into view once the layout has settled: both may sit
  // far from the button that caused them.
  QWidget* news = nullptr;
  if (!publicResult_.isEmpty() && publicResult_ != previousResult) {
    news = ui_->publicResult;
  } else if (!status_.isEmpty() && status_ != previousStatus) {
    news = ui_->status;
  }
  if (news == nullptr) return;
  QTimer::singleShot(0, this, [this, target = QPointer<QWidget>(news)] {
    if (target && target->isVisible()) ui_->scroll->ensureWidgetVisible(target, 0, 24);
  });
}

void ProductionReviewHome::refreshPanels() {
  for (ProductionPanel* panel : panels()) panel->refresh();
}

std::vector<ProductionPanel*> ProductionReviewHome::panels() const {
  std::vector<ProductionPanel*> built;
  for (ProductionPanel* panel : {static_cast<ProductionPanel*>(contractPanel_), transferPanel_,
                                 fundingPanel_, spendPanel_, withdrawalPanel_}) {
    if (panel != nullptr) built.push_back(panel);
  }
  return built;
}

ProductionReviewApp::ProductionReviewApp(const BuildSettings& settings, QWidget* parent)
    : ProductionReviewApp(settings, nullptr, parent) {}

ProductionReviewApp::ProductionReviewApp(const BuildSettings& settings,
                                         PublicFilePlatform& platform, QWidget* parent)
    : ProductionReviewApp(settings, &platform, parent) {}

// The members are built in declaration order: key store, session, channel, then the screen.
ProductionReviewApp::ProductionReviewApp(const BuildSettings& settings,
                                         PublicFilePlatform* platform, QWidget* parent)
    : QWidget(parent),
      store_((checkBuildSettings(settings), std::make_unique<DesktopKeyStore>())),
      session_(std::make_unique<ProductionIdentitySession>(*store_, settings)),
      ownPlatform_(platform != nullptr ? nullptr : std::make_unique<QtPublicFilePlatform>(this)),
      channel_(std::make_unique<DesktopPublicFiles>(
          settings, platform != nullptr ? *platform : *ownPlatform_)) {
  setObjectName("production-app");
  // Before the screen exists, so every control is styled once as it is made.
  setStyleSheet(signerStyleSheet());
  home_ = new ProductionReviewHome(*session_, *channel_, settings.marketPublicKey, this);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(home_);
}

ProductionReviewApp::~ProductionReviewApp() {
  // The screen goes first: it locks the session, which it must still find alive.
  delete home_;
}

}  // namespace zel
