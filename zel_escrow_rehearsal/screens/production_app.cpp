/*
 * Runs the screen on which a user opens the key store, creates, unlocks, restores or backs up an
 * identity, and the outer widget that owns the session behind it. _run() admits one operation at a
 * time, notes the current lock epoch and starts _perform(), which awaits the session work in
 * _apply() and then reports the outcome. _lock() raises the epoch, so an operation started earlier
 * finds itself outdated after its wait and changes nothing more on the screen. refresh() redraws
 * everything from the state and builds the identity area and the result box when they are first
 * needed.
 */
#include "zel_escrow_rehearsal/screens/production_app.h"

#include <QGuiApplication>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QScrollArea>
#include <QVBoxLayout>
#include <initializer_list>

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

// The field text as UTF-8, empty for a field not made yet; the intermediate copy is wiped since
// it may be a passphrase.
std::string takeText(const ProductionTextField* field) {
  if (field == nullptr) return {};
  QByteArray bytes = field->text().toUtf8();
  std::string text(bytes.constData(), static_cast<std::size_t>(bytes.size()));
  bytes.fill('\0');
  return text;
}

void clearEach(std::initializer_list<ProductionTextField*> fields) {
  // Null stands for a field whose section has not been built yet.
  for (ProductionTextField* field : fields) {
    if (field != nullptr) field->clear();
  }
}

const char* flag(bool value) {
  return value ? "true" : "false";
}

// Said under the button while the step runs; the slow ones derive a key from the passphrase.
QString busyText(int operation) {
  // Indexed by the numeric value of the operation that _run() passes, so the texts must keep the
  // order of the Operation enum. A new operation needs its text at the matching position, or the
  // lookup picks a wrong one or reads past the end.
  static const char* const kTexts[] = {
      "Opening secure storage…",
      "Creating your identity and its encrypted backup. This takes a few seconds…",
      "Unlocking. This takes a few seconds…",
      "Checking the backup against your identity. This takes a few seconds…",
      "Reading the encrypted backup…",
  };
  return qtText(kTexts[operation]);
}

}  // namespace

ProductionReviewHome::ProductionReviewHome(ProductionIdentitySession& session,
                                           DesktopPublicFiles& channel, std::string marketPublicKey,
                                           QWidget* parent)
    : QWidget(parent),
      session_(session),
      channel_(channel),
      marketPublicKey_(std::move(marketPublicKey)),
      configured_(marketConfigured(session.settings())),
      ui_(std::make_unique<Fields>()) {
  // Nothing is opened here; the key store waits for the first showEvent().
  setObjectName("production-home");
  buildLayout();
  refresh();
}

ProductionReviewHome::~ProductionReviewHome() {
  // While this body runs, a QPointer to the screen is still set. The raised epoch is what tells a
  // task resumed during the teardown to stop.
  ++lockEpoch_;
  session_.lock();
  disconnect(qApp, nullptr, this, nullptr);
  // It reports into this screen, so it goes while the screen is whole; it empties its fields.
  delete contractPanel_;
  for (auto* field : {ui_->password, ui_->repeat, ui_->backup}) {
    if (field == nullptr) continue;  // a section never opened
    // Clearing a field would otherwise send its change signals to handlers of a screen that is
    // being taken down.
    field->blockSignals(true);
    field->clear();
  }
}

void ProductionReviewHome::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Qt sends a show event each time the screen reappears, but the store is opened and the state
  // signal connected on the first one only. A second connection would lock twice for each change.
  if (shown_) return;
  shown_ = true;
  connect(qApp, &QGuiApplication::applicationStateChanged, this,
          &ProductionReviewHome::onApplicationState);
  _run(Operation::open);
}

void ProductionReviewHome::_run(Operation operation) {
  if (busy_) return;
  // The buttons are disabled already; this also stops Enter in a passphrase field.
  if (makesIdentity(operation) && !configured_) {
    if (ProductionFeedback* outcome = feedbackOf(operation)) {
      outcome->report(qtText(kMarketNotConfigured), Tone::refusal);
    }
    return;
  }
  // Taken before the work starts and handed along by value, so the task can compare it with
  // lockEpoch_ after each wait.
  const std::uint64_t epoch = lockEpoch_;
  busy_ = true;
  running_ = operation;
  status_.clear();
  publicResult_.clear();
  // With no panel as the actor, all panels drop their old failures; the screen's own status was
  // cleared just above.
  sectionActed(nullptr);
  if (ProductionFeedback* outcome = feedbackOf(operation)) {
    // Takes the place of the previous outcome under the button while the step runs.
    outcome->report(busyText(static_cast<int>(operation)), Tone::neutral);
  }
  refresh();
  // The task runs on by itself; every step after a wait checks that the screen still exists.
  _perform(operation, epoch, takeText(ui_->password), takeText(ui_->repeat),
           takeText(ui_->backup));
}

QCoro::Task<void> ProductionReviewHome::_perform(Operation operation, std::uint64_t epoch,
                                                 std::string password, std::string repeat,
                                                 std::string backup) {
  // The screen can be deleted during the wait below, so the task asks this pointer before it
  // touches a member again.
  QPointer<ProductionReviewHome> self(this);
  std::optional<QString> failure;
  try {
    co_await _apply(operation, std::move(password), std::move(repeat), std::move(backup), epoch);
  } catch (const IdentityFailure& identity) {
    // The problem name follows the message in square brackets, so the exact cause can be read from
    // the screen.
    failure = qtText(identity.message()) + " [" +
              identityProblemName(identity.problem()) + "]";
  } catch (...) {
    failure = qtText(kGeneralFailure);
  }
  // A string that was moved from may still hold characters, so both are wiped regardless, and
  // before the early return below.
  wipeString(password);
  wipeString(repeat);
  // After a lock busy_ and running_ have been reset already and may belong to a newer operation,
  // so an outdated task must leave them alone.
  if (!self || !_current(epoch)) co_return;
  if (failure) {
    _fail(*failure);
    if (ProductionFeedback* outcome = feedbackOf(operation)) outcome->report(*failure, Tone::refusal);
  }
  busy_ = false;
  running_.reset();
  // The passphrases are emptied after success and failure alike. The pasted backup stays after a
  // failure, so the user need not paste it again.
  clearEach({ui_->password, ui_->repeat});
  refresh();
  if (!failure) {
    focusNextStep(operation);
  } else if (ui_->password != nullptr) {  // a failed first open leaves it unmade
    ui_->password->editor()->setFocus(Qt::OtherFocusReason);
  }
}

// Does the session work of one operation. Each wait is followed by applies(): if the screen is
// gone or was locked meanwhile, the result is dropped without touching a widget. Failures leave as
// exceptions and are turned into text by _perform().
QCoro::Task<void> ProductionReviewHome::_apply(Operation operation, std::string password,
                                               std::string repeat, std::string backup,
                                               std::uint64_t epoch) {
  QPointer<ProductionReviewHome> self(this);
  ProductionIdentitySession& session = session_;
  // self is tested first, because _current() may be called only on a screen that still exists.
  const auto applies = [&] { return self && _current(epoch); };
  switch (operation) {
    case Operation::open:
      // Reset before the wait, so after a failed attempt refresh() offers the open button again
      // and not the identity area.
      opened_ = false;
      co_await session.open();
      if (!applies()) break;
      opened_ = true;
      ui_->openFeedback->clear();
      break;
    case Operation::create: {
      // Compared before the repeated text is wiped, since it serves no other purpose. Two empty
      // fields are equal, which is why emptiness is tested separately.
      const bool same = password == repeat;
      wipeString(repeat);
      if (!same || password.empty()) throw StateFailure("Passphrases differ.");
      if (!configured_) throw StateFailure(kMarketNotConfigured);
      std::string text = co_await session.create(std::move(password));
      if (!applies()) break;
      // Kept for display until a recovery check succeeds, another backup replaces it or the screen
      // locks.
      shownBackup_ = qtText(text);
      announce(ui_->createFeedback,
               "Save this encrypted backup and its passphrase separately. Paste your saved backup "
               "below to verify recovery.");
      break;
    }
    case Operation::unlock:
      co_await session.unlock(std::move(password));
      if (!applies()) break;
      announce(ui_->unlockFeedback,
               session.recoveryVerified()
                   ? "Unlocked. Your earlier backup check is verified. Review the current order "
                     "before approving."
                   : "Identity unlocked. Verify your separate backup once on this device before "
                     "approving.");
      break;
    case Operation::recover:
      // The same button serves two cases. With an identity on the device the backup is checked
      // against it; without one the identity is restored from the backup, which needs a configured
      // market just as creating does.
      if (session.identitySaved()) {
        co_await session.verifyRecovery(std::move(backup), std::move(password));
      } else {
        if (!configured_) throw StateFailure(kMarketNotConfigured);
        co_await session.restoreEmpty(std::move(backup), std::move(password));
      }
      if (!applies()) break;
      if (ui_->backup != nullptr) ui_->backup->clear();
      // Once recovery is verified, the backup is no longer shown and the pasted copy is gone as
      // well.
      shownBackup_.clear();
      announce(ui_->recoverFeedback,
               "Recovery verified and remembered on this device. Next time, unlock with your "
               "passphrase.");
      break;
    case Operation::exportBackup: {
      std::string text = co_await session.exportBackup();
      if (!applies()) break;
      shownBackup_ = qtText(text);
      if (ui_->exportFeedback != nullptr) {
        ui_->exportFeedback->report("Encrypted backup shown below. Keep it private.",
                                    Tone::success);
      }
      break;
    }
  }
}

// A step's success is the screen's status and is said under the step's button; the status line
// then stands back, so it is read once, where the user acted.
void ProductionReviewHome::announce(ProductionFeedback* outcome, const char* text) {
  // The same words go to both places, because refresh() draws the status line from status_ while
  // the feedback keeps its own text.
  setStatus(QString::fromUtf8(text), Tone::success);
  outcome->report(QString::fromUtf8(text), Tone::success);
}

// Null only for a section not yet opened, whose buttons nobody could press.
ProductionFeedback* ProductionReviewHome::feedbackOf(Operation operation) const {
  switch (operation) {
    case Operation::open:
      return ui_->openFeedback;
    case Operation::create:
      return ui_->createFeedback;
    case Operation::unlock:
      return ui_->unlockFeedback;
    case Operation::recover:
      return ui_->recoverFeedback;
    case Operation::exportBackup:
      break;
  }
  return ui_->exportFeedback;
}

// Recovery makes an identity only if none is saved. A build without a configured market can
// therefore still verify the backup of an existing identity, but cannot restore one.
bool ProductionReviewHome::makesIdentity(Operation operation) const {
  return operation == Operation::create ||
         (operation == Operation::recover && !session_.identitySaved());
}

void ProductionReviewHome::forgetFailure() {
  // Only a refusal is taken back; a success or neutral message stays.
  if (statusTone_ == Tone::refusal) setStatus({}, Tone::neutral);
}

// Called when one part of the screen starts something, so old failures elsewhere do not look like
// its result. A panel passed as actor keeps its own message, and the screen redraws. Null means
// that the screen itself acts; its callers set their own status and refresh afterwards.
void ProductionReviewHome::sectionActed(ProductionPanel* actor) {
  if (actor != nullptr) forgetFailure();
  for (ProductionPanel* panel : panels()) {
    if (panel != actor) panel->forgetFailure();
  }
  if (actor != nullptr) refresh();
}

void ProductionReviewHome::_fail(const QString& text) {
  // A failed identity step also takes back an open contract review and the public result, so
  // neither remains on screen beside the error.
  if (contractPanel_ != nullptr) contractPanel_->discardReview();
  publicResult_.clear();
  setStatus(text, Tone::refusal);
}

void ProductionReviewHome::showEnrollment() {
  sectionActed(nullptr);
  try {
    publicResult_ = qtText(compactText(session_.enrollment()));
    // Tells placeResult() to put the box under the enrollment button and not at the end of the
    // contract panel.
    resultSource_ = ResultSource::enrollment;
    ui_->enrollmentFeedback->report(
        "Public enrollment shown below: copy it and hand it to the website.", Tone::success);
  } catch (...) {
    publicResult_.clear();
    setStatus(qtText(kGeneralFailure), Tone::refusal);
    ui_->enrollmentFeedback->report(qtText(kGeneralFailure), Tone::refusal);
  }
  refresh();
}

// Locks at once, even in the middle of an operation. The state it reads about that operation has
// to be read before running_ is reset further down.
void ProductionReviewHome::_lock() {
  // Said only when the lock took something away: an unlocked identity, or a step that was
  // about to unlock one. The lock itself always happens.
  const bool unlocking = session_.unlocked() || (running_ && *running_ != Operation::open);
  // Remembers that opening was cut short, so onApplicationState() can start it again on return.
  if (running_ == Operation::open) openInterrupted_ = true;
  // Raised before the session locks, so a task that wakes up because of the lock already finds
  // itself outdated.
  ++lockEpoch_;
  session_.lock();
  _clear();
  // The interrupted task will not reset these two, as it returns early on the old epoch. Left set,
  // they would block every later operation.
  busy_ = false;
  running_.reset();
  // Removes busy texts too, which the interrupted task no longer replaces.
  for (auto* outcome : findChildren<ProductionFeedback*>()) outcome->clear();
  if (unlocking) setStatus(qtText(kLockedStatus), Tone::neutral);
  // Passes the new epoch on, on which the transfer panel discards its review and approval.
  for (ProductionPanel* panel : panels()) panel->setLockEpoch(lockEpoch_);
  refresh();
  if (unlocking) revealInScroll(ui_->status);
  // The next thing to do is typing the passphrase again.
  if (ui_->password != nullptr && ui_->password->isVisible()) {
    ui_->password->editor()->setFocus(Qt::OtherFocusReason);
  }
}

void ProductionReviewHome::_clear() {
  // Includes the backup field, which a failed operation leaves filled.
  clearEach({ui_->password, ui_->repeat, ui_->backup});
  shownBackup_.clear();
  publicResult_.clear();
}

void ProductionReviewHome::onApplicationState(Qt::ApplicationState state) {
  // Any state other than active locks, even a mere loss of focus.
  if (state != Qt::ApplicationActive) {
    _lock();
  } else if (openInterrupted_ && !opened_ && !busy_) {
    openInterrupted_ = false;
    _run(Operation::open);
  }
}

void ProductionReviewHome::setStatus(const QString& text, Tone tone) {
  status_ = text;
  statusTone_ = tone;
}

void ProductionReviewHome::setClock(Clock clock) {
  // An empty function falls back to the system clock. The clock is kept in clock_ as well as
  // passed on, because panels() lists only the panels that exist now.
  clock_ = clock ? std::move(clock) : Clock(systemNowMs);
  for (ProductionPanel* panel : panels()) panel->setClock(clock_);
}

void ProductionReviewHome::refresh() {
  auto& ui = *ui_;
  ui.progress->setVisible(busy_);
  ui.status->setStatus(status_, statusTone_);
  ui.open->setVisible(!opened_);
  ui.open->setEnabled(!busy_);
  // Before the store is open the session's state is not shown at all, and the widgets used below
  // may not exist yet.
  if (!opened_) {
    if (ui.identityArea != nullptr) ui.identityArea->hide();
    return;
  }
  // Built once, on the first refresh after the store has opened, and only hidden or shown after
  // that.
  if (ui.identityArea == nullptr) buildIdentityArea();
  ui.identityArea->show();
  refreshIdentity();
  placePassphrase();
  refreshRecovery();
  refreshPublicResult();
  // A build that trusts no market makes no identity: nothing there invites typing one.
  const bool makesNone = !configured_ && !session_.identitySaved();
  for (auto* field : {ui.password, ui.repeat}) field->setEnabled(!busy_ && !makesNone);
  // Not tied to the market setting, so a saved identity can still be unlocked in a build that
  // trusts no market.
  for (auto* button : {ui.unlock, ui.enrollment}) button->setEnabled(!busy_);
  ui.create->setEnabled(!busy_ && !makesNone);
  refreshPanels();
}

void ProductionReviewHome::refreshIdentity() {
  auto& ui = *ui_;
  const bool unlocked = session_.unlocked();
  const bool verified = session_.canSign();
  const bool saved = session_.identitySaved();
  // The first match counts, from the strongest state down: verified, then unlocked, then saved,
  // then none.
  ui.identityStatus->setText(verified   ? "Recovery verified"
                             : unlocked ? "Identity unlocked — recovery verification required"
                             : saved    ? "Production identity saved"
                                        : "No production identity saved");
  // When this section disappears, placePassphrase() moves the passphrase field to the recovery
  // section, where a backup can still be checked.
  ui.credentials->setVisible(!verified);
  ui.guidance->setText(saved ? "Unlock with your original backup passphrase. Switching "
                               "apps locks the signer."
                       : configured_
                           ? "Choose a private passphrase of at least 16 characters for a "
                             "new identity, or restore your saved backup with its "
                             "original passphrase."
                           : "This build can neither create nor restore an identity: it "
                             "trusts no market.");
  ui.repeat->setVisible(!saved);
  ui.create->setVisible(!saved);
  ui.unlockHint->setVisible(saved);
  ui.unlock->setVisible(saved);
  ui.enrollment->setVisible(verified);
  ui.publicIdentity->setVisible(unlocked);
  // The section makes its content only when needed, so until then there is no label to update.
  if (ui.publicIdentity->contentBuilt()) refreshPublicKey();
}

void ProductionReviewHome::refreshPublicKey() {
  // With no key to show, the label is emptied rather than left with an old one.
  ui_->publicKey->setText(qtText(session_.publicKey().value_or(std::string())));
}

// One passphrase field, placed and labelled by state.
void ProductionReviewHome::placePassphrase() {
  auto& ui = *ui_;
  const bool verified = session_.canSign();
  QVBoxLayout* passwordHome = verified ? ui.recovery->contentLayout() : ui.credentialsLayout;
  // A negative index means that the field sits in the other section. Moving it only then spares
  // each refresh a new insertion and a change of the keyboard order.
  if (passwordHome->indexOf(ui.password) < 0) {
    passwordHome->insertWidget(verified ? 0 : 1, ui.password);
    // A moved widget is shown only by a queued call; the focus may be given to it at once.
    ui.password->show();
    // Keyboard order follows the field to its new place.
    if (verified) {
      QWidget::setTabOrder(ui.recovery->headerButton(), ui.password);
    } else {
      QWidget::setTabOrder(ui.lock, ui.password);
      QWidget::setTabOrder(ui.password, ui.repeat);
    }
  }
  ui.password->setLabel(verified ? kBackupPassphrase : kRecoveryPassphrase);
}

void ProductionReviewHome::refreshRecovery() {
  auto& ui = *ui_;
  const bool unlocked = session_.unlocked();
  const bool verified = session_.canSign();
  const std::pair<bool, bool> pair{unlocked, verified};
  // Acts only when the pair changes, so a section the user opened or closed by hand stays that way
  // through other refreshes. The name lists verified before unlocked: an unlocked, unverified
  // identity gives production-recovery-options-false-true.
  if (recoveryState_ != pair) {
    recoveryState_ = pair;
    ui.recovery->setObjectName(
        QStringLiteral("production-recovery-options-%1-%2").arg(flag(verified), flag(unlocked)));
    ui.recovery->setExpanded(unlocked && !verified);
  }
  // A backup just shown sits in this section: open it, or the user cannot see what to save.
  const bool backupShown = !shownBackup_.isEmpty();
  // The widget still holds the previous text here, as refreshRecoveryContent() updates it further
  // down. A new backup therefore opens the section once, and closing it by hand is not undone by
  // the next refresh.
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
  ui.recover->setText(session_.identitySaved() ? "&Verify recovery"
                                               : "&Restore existing production identity");
  // Recovery is the main step until it is verified; after that the button steps back.
  setButtonStyle(ui.recover, verified ? ButtonStyle::secondary : ButtonStyle::primary);
  const bool makesNone = !configured_ && !session_.identitySaved();
  ui.backup->setEnabled(!busy_ && !makesNone);
  ui.recover->setEnabled(!busy_ && !makesNone);
  for (auto* button : {ui.exportBackup, ui.copyBackup}) button->setEnabled(!busy_);
}

void ProductionReviewHome::refreshPublicResult() {
  auto& ui = *ui_;
  if (ui.resultBox == nullptr) {
    // Without a result there is no need for the box, so it is built when the first one arrives.
    if (publicResult_.isEmpty()) return;
    buildResultBox();
  }
  // A changed result makes the message beside the copy button outdated. This must run before
  // setText() below, after which the two texts are equal.
  if (ui.publicResult->text() != publicResult_) ui.copyPublicRow->clear();
  // Placed first: a move hides the box until it is shown again.
  placeResult();
  ui.resultBox->setVisible(!publicResult_.isEmpty());
  ui.publicResult->setText(publicResult_);
  ui.copyPublic->setEnabled(!busy_);
}

// The result sits under the button that made it: the enrollment's, or the contract review's
// approval at the end of its panel. The keyboard order follows it there.
void ProductionReviewHome::placeResult() {
  auto& ui = *ui_;
  // If the contract panel does not exist, the box falls back to its place under the enrollment
  // button.
  const bool contract = resultSource_ == ResultSource::contract && contractPanel_ != nullptr;
  QVBoxLayout* home = contract ? ui.advanced->contentLayout() : ui.areaLayout;
  if (home->indexOf(ui.resultBox) >= 0) return;
  for (QVBoxLayout* layout : {ui.advanced->contentLayout(), ui.areaLayout}) {
    // Taken out of both layouts before the new position is worked out. If the anchor then sits at
    // index 4, the box goes in at 5, directly below it.
    layout->removeWidget(ui.resultBox);
  }
  QWidget* after = contract ? static_cast<QWidget*>(contractPanel_) : ui.enrollmentFeedback;
  home->insertWidget(home->indexOf(after) + 1, ui.resultBox);
  QWidget* before = contract ? contractPanel_->findChild<QWidget*>("production-sign")
                             : static_cast<QWidget*>(ui.enrollment);
  QWidget::setTabOrder(before, ui.publicResult);
  QWidget::setTabOrder(ui.publicResult, ui.copyPublic);
}

void ProductionReviewHome::refreshPanels() {
  for (ProductionPanel* panel : panels()) panel->refresh();
}

// Collects the panels that have been built, so callers need no null checks. The cast gives the
// braced list one common element type.
std::vector<ProductionPanel*> ProductionReviewHome::panels() const {
  std::vector<ProductionPanel*> built;
  for (ProductionPanel* panel : {static_cast<ProductionPanel*>(contractPanel_), transferPanel_,
                                 fundingPanel_, spendPanel_, withdrawalPanel_}) {
    if (panel != nullptr) built.push_back(panel);
  }
  return built;
}

// Without a platform from the caller, the shared constructor creates a Qt one and owns it; a
// platform that is passed in is used but not owned.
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
  // The key store's initializer has run checkBuildSettings() by now, ahead of creating the store.
  setObjectName("production-app");
  // Before the screen exists, so every control is styled once as it is made.
  setStyleSheet(signerStyleSheet());
  // The screen keeps references to the session and the channel, so both must exist before it and
  // outlive it.
  home_ = new ProductionReviewHome(*session_, *channel_, settings.marketPublicKey, this);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(home_);
}

// Left to Qt, the screen would be deleted as a child by the QWidget base, which happens after the
// members, and so the session, are destroyed.
ProductionReviewApp::~ProductionReviewApp() {
  // The screen goes first: it locks the session, which it must still find alive.
  delete home_;
}

}  // namespace zel
