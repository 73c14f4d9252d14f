/*
 * Builds and drives a single-window signer screen on top of an identity session that holds the
 * keys. Button clicks either start one coroutine operation through _run(), _perform() and
 * _apply(), or call the session directly to review, approve or show enrollment. Handlers change
 * member state such as review_, confirmed_, publicResult_ and status_, and refresh() then copies
 * that state into the widgets. A lock counter, lockEpoch_, ties waiting work to the lock period in
 * which it began, so late results are dropped after a lock. The outer app widget owns the key
 * store, session and file channel, and must outlive the screen that refers to them.
 */
#include "zel_escrow_rehearsal/production_app.h"

#include <QCheckBox>
#include <QDateTime>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QScrollArea>
#include <QVBoxLayout>

#include "zel_escrow_desktop/build_profile.h"
#include "zel_escrow_desktop/build_settings.h"
#include "zel_escrow_desktop/desktop_key_store.h"
#include "zel_escrow_desktop/desktop_public_files.h"
#include "zel_escrow_rehearsal/production_funding_panel.h"
#include "zel_escrow_rehearsal/production_identity_session.h"
#include "zel_escrow_rehearsal/production_spend_panel.h"
#include "zel_escrow_rehearsal/production_withdrawal_panel.h"
#include "zel_market_escrow_lab/failures.h"

namespace zel {
namespace {

using Tone = ProductionStatusLine::Tone;

// Upper bound for the content column; on a wider window the side stretches in buildLayout() take
// the rest.
constexpr int kColumnWidth = 760;

// Two labels for the one password field; refresh() picks between them by whether recovery is
// verified.
const QString kRecoveryPassphrase = QStringLiteral("Recovery passphrase");
const QString kBackupPassphrase = QStringLiteral("Backup passphrase (only for backup operations)");

// QString::fromStdString() decodes the bytes as UTF-8, so text from the session keeps its
// non-ASCII characters.
QString fromUtf8(const std::string& text) {
  return QString::fromStdString(text);
}

// The field text as UTF-8; the intermediate copy is wiped since it may be a passphrase.
std::string takeText(const ProductionTextField& field) {
  // toUtf8() makes a separate buffer, which is why it can be overwritten without changing the
  // field. The returned string is a further copy that the caller has to wipe.
  QByteArray bytes = field.text().toUtf8();
  // The length comes from the encoded bytes, not from the character count: "é" is one QChar but
  // two bytes here. An empty field gives an empty string.
  std::string text(bytes.constData(), static_cast<std::size_t>(bytes.size()));
  bytes.fill('\0');
  return text;
}

// Wall-clock milliseconds since the Unix epoch, so the value follows changes to the system clock.
std::int64_t nowMs() {
  return QDateTime::currentMSecsSinceEpoch();
}

// Spells a state bit for the object name that refresh() gives the recovery section.
const char* flag(bool value) {
  return value ? "true" : "false";
}

}  // namespace

// The controls of the screen, built once; refresh() decides what is shown and enabled.
struct ProductionReviewHome::Fields {
  // These are plain pointers into Qt's parent tree. The widgets are freed by their parents, and
  // destroying this struct frees none of them.
  QLabel* title = nullptr;
  QPushButton* lock = nullptr;
  QWidget* column = nullptr;
  QProgressBar* progress = nullptr;
  ProductionStatusLine* status = nullptr;
  QPushButton* open = nullptr;
  // Parent of everything that needs open storage; hiding it hides the identity, recovery, request
  // and withdrawal controls in one step.
  QWidget* identityArea = nullptr;
  QLabel* identityStatus = nullptr;
  QWidget* credentials = nullptr;
  // Kept so that refresh() can put the password field back here after it has been lent to the
  // recovery section.
  QVBoxLayout* credentialsLayout = nullptr;
  QLabel* guidance = nullptr;
  ProductionTextField* password = nullptr;
  ProductionTextField* repeat = nullptr;
  QPushButton* create = nullptr;
  QLabel* unlockHint = nullptr;
  QPushButton* unlock = nullptr;
  ProductionExpandableSection* recovery = nullptr;
  QLabel* recoveryHint = nullptr;
  QPushButton* exportBackup = nullptr;
  QLabel* backupHeading = nullptr;
  ProductionSelectableText* shownBackup = nullptr;
  QPushButton* copyBackup = nullptr;
  ProductionTextField* backup = nullptr;
  QPushButton* recover = nullptr;
  QPushButton* enrollment = nullptr;
  // An empty layout that holds a place between the enrollment button and the manual requests.
  QVBoxLayout* transferSlot = nullptr;
  ProductionExpandableSection* advanced = nullptr;
  // The hash and request hold public text, so _clear() leaves them filled when the screen locks.
  ProductionTextField* hash = nullptr;
  ProductionTextField* request = nullptr;
  QPushButton* clearPublic = nullptr;
  QPushButton* review = nullptr;
  ProductionSelectableText* reviewedContract = nullptr;
  QCheckBox* confirm = nullptr;
  QPushButton* sign = nullptr;
  // Shows publicResult_, which enrollment and contract approval share, so a new result replaces
  // the earlier one.
  ProductionSelectableText* publicResult = nullptr;
  QPushButton* copyPublic = nullptr;
  ProductionExpandableSection* publicIdentity = nullptr;
  ProductionSelectableText* publicKey = nullptr;
  ProductionExpandableSection* withdraw = nullptr;
};

// The session and channel are held by reference and must outlive this widget. ui_ is created in
// the initializer list because the builders write through it.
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
  // Applies the starting state to the controls. It has to follow buildLayout(), since refresh()
  // dereferences the controls without null checks.
  refresh();
}

// Ends the lock period before locking, so an operation still waiting no longer matches it. The
// application connection is cut so that a state change cannot call _lock() on a half-destroyed
// screen.
ProductionReviewHome::~ProductionReviewHome() {
  ++lockEpoch_;
  session_.lock();
  disconnect(qApp, nullptr, this, nullptr);
  for (auto* field : {ui_->password, ui_->repeat, ui_->backup, ui_->hash, ui_->request}) {
    // Clearing a field could otherwise emit textChanged, which leads to invalidate() and refresh()
    // in the middle of destruction.
    field->blockSignals(true);
    field->clear();
  }
}

// Lays out a fixed title bar above a scrolling column. Containers come first because the later
// builders use them as parents, and the order of the builder calls is the order on screen.
void ProductionReviewHome::buildLayout() {
  auto& ui = *ui_;
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);

  auto* titleBar = new QWidget(this);
  titleBar->setObjectName("signer-title-bar");
  auto* titleRow = new QHBoxLayout(titleBar);
  titleRow->setContentsMargins(24, 12, 24, 12);
  ui.title = new QLabel(QStringLiteral("ZEL Escrow · ") + fromUtf8(session_.role()), titleBar);
  ui.title->setObjectName("signer-title");
  ui.lock = makeButton("production-lock", "Lock", ButtonStyle::secondary, titleBar);
  titleRow->addWidget(ui.title);
  titleRow->addStretch(1);
  titleRow->addWidget(ui.lock);
  outer->addWidget(titleBar);
  // The banner pointer may be null, in which case no row is added for it.
  if (QWidget* banner = makeProfileBanner(this)) outer->addWidget(banner);
  outer->addWidget(makeDivider(this));

  auto* scroll = new QScrollArea(this);
  scroll->setObjectName("production-scroll");
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto* canvas = new QWidget(scroll);
  auto* centre = new QHBoxLayout(canvas);
  centre->setContentsMargins(24, 16, 24, 32);
  ui.column = new QWidget(canvas);
  ui.column->setObjectName("signer-column");
  ui.column->setMaximumWidth(kColumnWidth);
  centre->addStretch(1);
  // The weight of 100 against 1 on both sides gives the column nearly all the width until its
  // maximum stops it. With 1000 pixels inside the margins its share would be about 980, so it is
  // capped at 760 and the sides get about 120 each.
  centre->addWidget(ui.column, 100);
  centre->addStretch(1);
  scroll->setWidget(canvas);
  outer->addWidget(scroll, 1);

  auto* column = new QVBoxLayout(ui.column);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(14);
  column->addWidget(
      makeText("Windows escrow signer. Private keys stay on this computer. Public approvals and "
               "signatures are not proof of payment.",
               ui.column));
  auto* origin = makeText(fromUtf8(session_.origin()), ui.column);
  origin->setFont(monospaceFont());
  column->addWidget(origin);
  ui.progress = new QProgressBar(ui.column);
  // A range of 0 to 0 makes Qt draw a moving busy bar instead of a percentage, as the operations
  // report no progress.
  ui.progress->setRange(0, 0);
  ui.progress->setTextVisible(false);
  ui.progress->setMaximumHeight(6);
  column->addWidget(ui.progress);
  ui.status = new ProductionStatusLine("production-status-line", ui.column);
  column->addWidget(ui.status);
  ui.open = makeButton("production-open", "Open secure storage", ButtonStyle::primary, ui.column);
  column->addWidget(ui.open);

  ui.identityArea = new QWidget(ui.column);
  auto* area = new QVBoxLayout(ui.identityArea);
  area->setContentsMargins(0, 0, 0, 0);
  area->setSpacing(14);
  column->addWidget(ui.identityArea);
  column->addStretch(1);
  buildIdentity(area);
  buildRecovery(area);
  ui.enrollment = makeButton("production-enrollment", "Show public enrollment",
                             ButtonStyle::secondary, ui.identityArea);
  area->addWidget(ui.enrollment);
  // Created without a parent; addLayout() on the next line hands it to the area's layout.
  ui.transferSlot = new QVBoxLayout;
  area->addLayout(ui.transferSlot);
  buildManualRequests(area);
  buildPublicSections(area);
  // Comes last because it dereferences buttons that the builders above have to create first.
  connectControls();
}

// Creates the controls for both cases, new identity and saved identity. refresh() shows the create
// pair or the unlock pair, so both can share one password field.
void ProductionReviewHome::buildIdentity(QVBoxLayout* column) {
  auto& ui = *ui_;
  ui.identityStatus = makeText({}, ui.identityArea);
  ui.identityStatus->setObjectName("production-status");
  column->addWidget(ui.identityStatus);
  ui.credentials = new QWidget(ui.identityArea);
  ui.credentialsLayout = new QVBoxLayout(ui.credentials);
  ui.credentialsLayout->setContentsMargins(0, 0, 0, 0);
  ui.credentialsLayout->setSpacing(10);
  ui.guidance = makeText({}, ui.credentials);
  ui.password = new ProductionTextField("production-password", kRecoveryPassphrase, 1, 1024,
                                        ProductionTextField::Kind::secret, ui.credentials);
  ui.repeat = new ProductionTextField("production-repeat", "Repeat recovery passphrase", 1, 1024,
                                      ProductionTextField::Kind::secret, ui.credentials);
  ui.create = makeButton("production-create", "Create a separate production identity",
                         ButtonStyle::primary, ui.credentials);
  ui.unlockHint = makeText(
      "Use your backup passphrase to unlock. After a successful backup check on this device, "
      "you do not need to paste the backup each time.",
      ui.credentials);
  ui.unlock = makeButton("production-unlock", "Unlock existing identity", ButtonStyle::primary,
                         ui.credentials);
  // The element type is written out because the widgets have different classes and a bare braced
  // list would not deduce one. The order matters too: the password sits at index 1, where
  // refresh() puts it back.
  for (QWidget* widget : std::initializer_list<QWidget*>{ui.guidance, ui.password, ui.repeat,
                                                         ui.create, ui.unlockHint, ui.unlock}) {
    ui.credentialsLayout->addWidget(widget);
  }
  column->addWidget(ui.credentials);
}

// Shown in three situations: restoring without a saved identity, checking the backup of a saved
// one, and exporting after unlock. Once recovery is verified the password field moves to the top
// of this section.
void ProductionReviewHome::buildRecovery(QVBoxLayout* column) {
  auto& ui = *ui_;
  ui.recovery =
      new ProductionExpandableSection("Advanced: backup and recovery", {}, ui.identityArea);
  auto* box = ui.recovery->contentLayout();
  ui.recoveryHint = makeText(
      "Next: enter the original recovery passphrase above and paste your saved encrypted backup "
      "below, then tap Verify recovery. This checks your existing identity; it does not create "
      "a new one.",
      ui.recovery);
  box->addWidget(ui.recoveryHint);
  ui.exportBackup =
      makeButton("production-export", "Show encrypted backup", ButtonStyle::secondary, ui.recovery);
  box->addWidget(ui.exportBackup);
  ui.backupHeading = makeText("Encrypted recovery backup — keep private.", ui.recovery);
  ui.backupHeading->setProperty("heading", true);
  box->addWidget(ui.backupHeading);
  ui.shownBackup = new ProductionSelectableText("production-encrypted-backup", ui.recovery);
  box->addWidget(ui.shownBackup);
  ui.copyBackup = makeButton("production-copy-backup", "Copy encrypted backup",
                             ButtonStyle::secondary, ui.recovery);
  box->addWidget(ui.copyBackup);
  ui.backup =
      new ProductionTextField("production-backup", "Paste your saved encrypted recovery backup", 4,
                              4096, ProductionTextField::Kind::plain, ui.recovery);
  box->addWidget(ui.backup);
  ui.recover =
      makeButton("production-recover", "Verify recovery", ButtonStyle::primary, ui.recovery);
  box->addWidget(ui.recover);
  column->addWidget(ui.recovery);
}

// Request text goes in at the top, is parsed by reviewContract(), must be confirmed with the
// checkbox and is then approved by approveContract(). The funding and spend panels follow in the
// same section.
void ProductionReviewHome::buildManualRequests(QVBoxLayout* column) {
  auto& ui = *ui_;
  ui.advanced = new ProductionExpandableSection(
      "Advanced: manual requests", "Only use these forms if guided transfer is unavailable.",
      ui.identityArea);
  ui.advanced->setObjectName("production-advanced");
  auto* box = ui.advanced->contentLayout();
  box->addWidget(makeDivider(ui.advanced));
  box->addWidget(makeHeading("Contract review", ui.advanced));
  box->addWidget(makeText(
      "Public JSON and hashes stay filled when switching apps. Private fields and approval state "
      "are cleared. Closing the app can discard the form.",
      ui.advanced));
  ui.hash = new ProductionTextField("production-hash", "Independently copied contract hash", 1, 64,
                                    ProductionTextField::Kind::plain, ui.advanced);
  ui.hash->editor()->setFont(monospaceFont());
  box->addWidget(ui.hash);
  ui.request = new ProductionTextField("production-request", "Public contract request JSON", 6,
                                       40000, ProductionTextField::Kind::plain, ui.advanced);
  box->addWidget(ui.request);
  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(10);
  ui.review = makeButton("production-review", "Review contract", ButtonStyle::primary, ui.advanced);
  ui.clearPublic = makeButton("production-clear-public", "Clear public contract fields",
                              ButtonStyle::secondary, ui.advanced);
  buttons->addWidget(ui.clearPublic);
  buttons->addWidget(ui.review);
  buttons->addStretch(1);
  box->addLayout(buttons);
  ui.reviewedContract = new ProductionSelectableText("production-reviewed-contract", ui.advanced);
  box->addWidget(ui.reviewedContract);
  ui.confirm = new QCheckBox(
      "I checked the terms, amounts, keys and network. This approves the contract review only.",
      ui.advanced);
  ui.confirm->setObjectName("production-confirm");
  box->addWidget(ui.confirm);
  ui.sign = makeButton("production-sign", "Create public contract approval", ButtonStyle::primary,
                       ui.advanced);
  box->addWidget(ui.sign);
  // The panels start with the current lock epoch; later ones reach them through setLockEpoch() in
  // _lock().
  fundingPanel_ = new ProductionFundingPanel(session_, marketPublicKey_, lockEpoch_, ui.advanced);
  spendPanel_ = new ProductionSpendPanel(session_, marketPublicKey_, lockEpoch_, ui.advanced);
  box->addWidget(fundingPanel_);
  box->addWidget(spendPanel_);
  column->addWidget(ui.advanced);
}

// Adds the shared result text, the public key and the withdrawal panel below the manual requests.
void ProductionReviewHome::buildPublicSections(QVBoxLayout* column) {
  auto& ui = *ui_;
  ui.publicResult = new ProductionSelectableText("production-public-result", ui.identityArea);
  column->addWidget(ui.publicResult);
  ui.copyPublic = makeButton("production-copy-public", "Copy public result", ButtonStyle::secondary,
                             ui.identityArea);
  column->addWidget(ui.copyPublic);
  ui.publicIdentity = new ProductionExpandableSection("My public identity", {}, ui.identityArea);
  ui.publicKey = new ProductionSelectableText("production-public-key", ui.publicIdentity);
  ui.publicIdentity->contentLayout()->addWidget(ui.publicKey);
  column->addWidget(ui.publicIdentity);
  ui.withdraw = new ProductionExpandableSection("Withdraw to my wallet", {}, ui.identityArea);
  withdrawalPanel_ = new ProductionWithdrawalPanel(session_, lockEpoch_, ui.withdraw);
  ui.withdraw->contentLayout()->addWidget(withdrawalPanel_);
  column->addWidget(ui.withdraw);
}

// Passing this as the context object makes Qt drop these connections when the screen is destroyed,
// so the lambdas cannot run on a dead pointer.
void ProductionReviewHome::connectControls() {
  auto& ui = *ui_;
  connect(ui.lock, &QPushButton::clicked, this, [this] { _lock(); });
  connect(ui.open, &QPushButton::clicked, this, [this] { _run(Operation::open); });
  connect(ui.create, &QPushButton::clicked, this, [this] { _run(Operation::create); });
  connect(ui.unlock, &QPushButton::clicked, this, [this] { _run(Operation::unlock); });
  connect(ui.recover, &QPushButton::clicked, this, [this] { _run(Operation::recover); });
  connect(ui.exportBackup, &QPushButton::clicked, this, [this] { _run(Operation::exportBackup); });
  // The encrypted backup is marked "keep private" on screen, so it takes the sensitive copy route
  // while public results take the other. Both read the member string rather than the widget.
  connect(ui.copyBackup, &QPushButton::clicked, this, [this] { copySensitiveText(shownBackup_); });
  connect(ui.copyPublic, &QPushButton::clicked, this, [this] { copyPublicText(publicResult_); });
  connect(ui.enrollment, &QPushButton::clicked, this, [this] { showEnrollment(); });
  // Nothing here resets the review; that is left to the textChanged connections made in
  // showEvent().
  connect(ui.clearPublic, &QPushButton::clicked, this, [this] {
    ui_->hash->clear();
    ui_->request->clear();
  });
  connect(ui.review, &QPushButton::clicked, this, [this] { reviewContract(); });
  connect(ui.sign, &QPushButton::clicked, this, [this] { approveContract(); });
  // Runs for the user's own clicks. refresh() blocks the checkbox's signals when it sets the tick
  // itself.
  connect(ui.confirm, &QCheckBox::toggled, this, [this](bool on) {
    confirmed_ = on;
    refresh();
  });
}

// Opening storage waits for the first show, so merely constructing the screen starts no operation.
// The application and text signals are connected at the same time.
void ProductionReviewHome::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Qt can send show events repeatedly, for example after hiding and showing again. Without this
  // guard each signal would be connected twice and storage would be reopened.
  if (shown_) return;
  shown_ = true;
  connect(qApp, &QGuiApplication::applicationStateChanged, this,
          &ProductionReviewHome::onApplicationState);
  connect(ui_->hash, &ProductionTextField::textChanged, this, [this] { invalidate(); });
  connect(ui_->request, &ProductionTextField::textChanged, this, [this] { invalidate(); });
  _run(Operation::open);
}

// Starts one operation at a time. A request made while another is running is dropped, not queued.
void ProductionReviewHome::_run(Operation operation) {
  if (busy_) return;
  // Remembers the lock period now, because lockEpoch_ may have moved on by the time the operation
  // finishes.
  const std::uint64_t epoch = lockEpoch_;
  busy_ = true;
  status_.clear();
  publicResult_.clear();
  // Shows the busy bar and disables the inputs before the task starts, so the fields cannot be
  // edited while it works on copies of their text.
  refresh();
  // The task runs on by itself; every step after a wait checks that the screen still exists.
  _perform(operation, epoch, takeText(*ui_->password), takeText(*ui_->repeat),
           takeText(*ui_->backup));
}

// Runs one operation and then settles the screen. The strings are taken by value so that they live
// in the coroutine frame across waits, independent of the text fields.
QCoro::Task<void> ProductionReviewHome::_perform(Operation operation, std::uint64_t epoch,
                                                 std::string password, std::string repeat,
                                                 std::string backup) {
  QPointer<ProductionReviewHome> self(this);
  // An error is kept as text at first, because the screen may have gone during the wait. It is
  // shown only after the check below.
  std::optional<QString> failure;
  try {
    co_await _apply(operation, std::move(password), std::move(repeat), std::move(backup), epoch);
  } catch (const IdentityFailure& identity) {
    failure = QString::fromUtf8(identity.message()) + " [" +
              identityProblemName(identity.problem()) + "]";
  } catch (...) {
    failure = QString::fromUtf8(kGeneralFailure);
  }
  wipeString(password);
  wipeString(repeat);
  // The pointer test must come first, as _current() is a member call. Suppose an unlock starts at
  // epoch 3 and a lock raises it to 4: the late finish returns here. It must not touch busy_ or
  // the fields, which may already belong to a newer operation.
  if (!self || !_current(epoch)) co_return;
  if (failure) _fail(*failure);
  busy_ = false;
  // Both passphrase fields are emptied after success and failure alike. The pasted backup stays
  // after a failure, so the user can try again without pasting it anew.
  ui_->password->clear();
  ui_->repeat->clear();
  refresh();
}

// Does the session call for one operation and records its outcome in members; _perform() refreshes
// the screen afterwards. Exceptions pass through to _perform().
QCoro::Task<void> ProductionReviewHome::_apply(Operation operation, std::string password,
                                               std::string repeat, std::string backup,
                                               std::uint64_t epoch) {
  QPointer<ProductionReviewHome> self(this);
  // Taken before the first wait so that the session can be named without reading a member of a
  // screen that may be gone.
  ProductionIdentitySession& session = session_;
  // True while the screen exists and the epoch still holds. It is evaluated anew after a wait,
  // before members are changed.
  const auto applies = [&] { return self && _current(epoch); };
  switch (operation) {
    case Operation::open:
      // Stays false if opening throws or is overtaken by a lock, so refresh() keeps the open
      // button visible for another try.
      opened_ = false;
      co_await session.open();
      if (applies()) opened_ = true;
      break;
    case Operation::create: {
      // The comparison has to come before the repeat copy is wiped. An empty passphrase is refused
      // even if both fields match, and the throw happens before the session is asked to create
      // anything.
      const bool same = password == repeat;
      wipeString(repeat);
      if (!same || password.empty()) throw StateFailure("Passphrases differ.");
      std::string text = co_await session.create(std::move(password));
      // If the screen was locked during the wait, the new backup text is not put on display.
      if (!applies()) break;
      shownBackup_ = fromUtf8(text);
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
      // One button serves two cases: with a saved identity the backup is checked against it, and
      // without one the identity is restored from the backup. refresh() labels the button to
      // match.
      if (session.identitySaved()) {
        co_await session.verifyRecovery(std::move(backup), std::move(password));
      } else {
        co_await session.restoreEmpty(std::move(backup), std::move(password));
      }
      if (!applies()) break;
      // The backup has served its purpose, so both the pasted text and the displayed copy are
      // removed.
      ui_->backup->clear();
      shownBackup_.clear();
      setStatus(
          "Recovery verified and remembered on this device. Next time, unlock with your "
          "passphrase.",
          Tone::success);
      break;
    case Operation::exportBackup: {
      std::string text = co_await session.exportBackup();
      if (applies()) shownBackup_ = fromUtf8(text);
      break;
    }
  }
}

// A failed operation also cancels a pending review, so approval has to start again from
// reviewContract(). The caller must refresh afterwards.
void ProductionReviewHome::_fail(const QString& text) {
  review_.reset();
  confirmed_ = false;
  publicResult_.clear();
  setStatus(text, Tone::refusal);
}

void ProductionReviewHome::reviewContract() {
  // The old review is dropped before parsing, so a request that fails leaves nothing that could be
  // approved.
  review_.reset();
  confirmed_ = false;
  publicResult_.clear();
  status_.clear();
  try {
    // Must precede the parse, which dereferences the optional public key and relies on the session
    // being unlocked.
    if (!ready()) throw StateFailure("Recovery required.");
    review_.emplace(ProductionContractReview::parse(session_.settings(), takeText(*ui_->request),
                                                    takeText(*ui_->hash), marketPublicKey_, nowMs(),
                                                    *session_.publicKey(), session_.role()));
  } catch (...) {
    setStatus(
        "Request could not be reviewed. Check the independently copied hash, role, origin, keys "
        "and expiry.",
        Tone::refusal);
  }
  refresh();
}

// Checks again what the button's enabled state already expresses, apart from the busy state, so
// the rule does not rest on the widget alone.
void ProductionReviewHome::approveContract() {
  try {
    if (!review_ || !confirmed_ || !ready()) throw StateFailure("Review required.");
    // The texts are read from the fields again rather than from review_. They match what was
    // reviewed because invalidate() drops the review when either field changes. The time is also
    // read afresh.
    const Json approval =
        session_.signReview(takeText(*ui_->request), confirmed_, takeText(*ui_->hash), nowMs());
    publicResult_ = fromUtf8(compactText(approval));
    // Another approval needs a new tick, while review_ stays so the contract remains visible. On
    // failure the review is discarded as well.
    confirmed_ = false;
    setStatus("Public contract approval created. No payment was signed or sent.", Tone::success);
  } catch (...) {
    publicResult_.clear();
    confirmed_ = false;
    review_.reset();
    setStatus("Approval stopped. Review the current request again.", Tone::refusal);
  }
  refresh();
}

void ProductionReviewHome::showEnrollment() {
  try {
    publicResult_ = fromUtf8(compactText(session_.enrollment()));
  } catch (...) {
    publicResult_.clear();
    setStatus(QString::fromUtf8(kGeneralFailure), Tone::refusal);
  }
  refresh();
}

// Called on edits to the hash or request. A review, tick or result describes the earlier text, so
// it must not survive the change. The early return spares a full refresh per keystroke when there
// is nothing to drop.
void ProductionReviewHome::invalidate() {
  if (!review_ && !confirmed_ && publicResult_.isEmpty()) return;
  review_.reset();
  confirmed_ = false;
  publicResult_.clear();
  refresh();
}

// The epoch moves first, so work still waiting counts as outdated before anything is cleared.
// opened_ is left alone, so the user comes back to unlocking rather than to opening storage.
void ProductionReviewHome::_lock() {
  ++lockEpoch_;
  session_.lock();
  _clear();
  // The outdated operation returns without resetting this flag, so it must be reset here or the
  // screen would stay disabled.
  busy_ = false;
  setStatus(QString::fromUtf8(kLockedStatus), Tone::neutral);
  for (auto* panel : {transferPanel_, fundingPanel_, spendPanel_, withdrawalPanel_}) {
    if (panel != nullptr) panel->setLockEpoch(lockEpoch_);
  }
  refresh();
}

// Removes private text and approval state but not the hash and request, as the hint in the manual
// section promises.
void ProductionReviewHome::_clear() {
  ui_->password->clear();
  ui_->repeat->clear();
  ui_->backup->clear();
  shownBackup_.clear();
  publicResult_.clear();
  review_.reset();
  confirmed_ = false;
}

// Any state other than active locks, including merely inactive, so switching to another window is
// enough to end the session.
void ProductionReviewHome::onApplicationState(Qt::ApplicationState state) {
  if (state != Qt::ApplicationActive) _lock();
}

// Stores the message without showing it; it appears at the next refresh().
void ProductionReviewHome::setStatus(const QString& text, Tone tone) {
  status_ = text;
  statusTone_ = tone;
}

// Both conditions are required before a review or approval: an unlocked session and a backup that
// has been verified.
bool ProductionReviewHome::ready() const {
  return session_.unlocked() && session_.recoveryVerified();
}

// Derives the widgets' state from the members and the session, so handlers need not update
// controls themselves. It may be called repeatedly, and steps that would disturb the user run only
// on a change.
void ProductionReviewHome::refresh() {
  auto& ui = *ui_;
  const bool unlocked = session_.unlocked();
  const bool verified = ready();
  const bool saved = session_.identitySaved();
  const bool idle = !busy_;

  ui.progress->setVisible(busy_);
  ui.status->setStatus(status_, statusTone_);
  ui.open->setVisible(!opened_);
  ui.open->setEnabled(idle);
  ui.identityArea->setVisible(opened_);

  // Tested from strongest to weakest: verified implies unlocked, so checking unlocked first would
  // hide the verified text.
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
  // One passphrase field, placed and labelled by state.
  QVBoxLayout* passwordHome = verified ? ui.recovery->contentLayout() : ui.credentialsLayout;
  // A negative index means the field is not in its target layout yet. Moving it only then keeps
  // ordinary refreshes from disturbing focus and tab order.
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
  ui.repeat->setVisible(!saved);
  ui.create->setVisible(!saved);
  ui.unlockHint->setVisible(saved);
  ui.unlock->setVisible(saved);

  const std::pair<bool, bool> pair{unlocked, verified};
  // Acts only when the state changes, so a section the user opened or closed by hand stays that
  // way. After unlocking without a verified backup the pair is {true, false}: the name ends in
  // "false-true", verified first, and the section opens. Verifying then closes it.
  if (recoveryState_ != pair) {
    recoveryState_ = pair;
    ui.recovery->setObjectName(
        QStringLiteral("production-recovery-options-%1-%2").arg(flag(verified), flag(unlocked)));
    ui.recovery->setExpanded(unlocked && !verified);
  }
  ui.recoveryHint->setVisible(!verified);
  ui.exportBackup->setVisible(unlocked);
  const bool backupShown = !shownBackup_.isEmpty();
  ui.backupHeading->setVisible(backupShown);
  ui.shownBackup->setVisible(backupShown);
  ui.shownBackup->setText(shownBackup_);
  ui.copyBackup->setVisible(backupShown);
  ui.recover->setText(saved ? "Verify recovery" : "Restore existing production identity");
  setButtonStyle(ui.recover, verified ? ButtonStyle::secondary : ButtonStyle::primary);

  ui.enrollment->setVisible(verified);
  ui.review->setEnabled(idle && verified);
  ui.reviewedContract->setVisible(review_.has_value());
  ui.reviewedContract->setText(review_ ? fromUtf8(review_->reviewJson()) : QString());
  ui.confirm->setVisible(review_.has_value());
  {
    // Without the blocker, setChecked() could emit toggled and call refresh() again from inside
    // itself.
    const QSignalBlocker block(ui.confirm);
    ui.confirm->setChecked(confirmed_);
  }
  ui.confirm->setEnabled(idle);
  // The same conditions as in approveContract(), plus no operation in progress.
  ui.sign->setEnabled(idle && review_.has_value() && confirmed_ && verified);

  ui.publicResult->setVisible(!publicResult_.isEmpty());
  ui.publicResult->setText(publicResult_);
  ui.copyPublic->setVisible(!publicResult_.isEmpty());
  ui.publicIdentity->setVisible(unlocked);
  // The key is optional; without one the text becomes empty.
  ui.publicKey->setText(fromUtf8(session_.publicKey().value_or(std::string())));

  for (auto* field : {ui.password, ui.repeat, ui.backup, ui.hash, ui.request}) {
    field->setEnabled(idle);
  }
  // The lock button is left out on purpose of function: it stays usable during an operation, which
  // is how a running one is abandoned.
  for (auto* button : {ui.create, ui.unlock, ui.exportBackup, ui.copyBackup, ui.recover,
                       ui.enrollment, ui.clearPublic, ui.copyPublic}) {
    button->setEnabled(idle);
  }
  refreshPanels();
}

void ProductionReviewHome::refreshPanels() {
  // Entries without a panel are null and are skipped.
  for (auto* panel : {transferPanel_, fundingPanel_, spendPanel_, withdrawalPanel_}) {
    if (panel != nullptr) panel->refresh();
  }
}

// Passing null makes the shared constructor create and own a Qt file platform.
ProductionReviewApp::ProductionReviewApp(const BuildSettings& settings, QWidget* parent)
    : ProductionReviewApp(settings, nullptr, parent) {}

// Uses the caller's file platform, which stays the caller's property; ownPlatform_ remains null.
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
  // The settings check stands before the comma in the initializer of store_, so if it throws,
  // construction ends before a key store is created.
  setObjectName("production-app");
  // Before the screen exists, so every control is styled once as it is made.
  setStyleSheet(signerStyleSheet());
  home_ = new ProductionReviewHome(*session_, *channel_, settings.marketPublicKey, this);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(home_);
}

// Left to Qt, the screen would be deleted by the QWidget base destructor, after the session and
// channel members were already destroyed. Deleting it here also removes it from the child list, so
// it is not deleted twice.
ProductionReviewApp::~ProductionReviewApp() {
  // The screen goes first: it locks the session, which it must still find alive.
  delete home_;
}

}  // namespace zel
