// The home screen's layout, top to bottom, and the wiring of its controls.
#include <QHBoxLayout>

#include "zel_escrow_desktop/build_profile.h"
#include "zel_escrow_desktop/build_settings.h"
#include "zel_escrow_desktop/desktop_clipboard.h"
#include "zel_escrow_rehearsal/screens/production_app.h"
#include "zel_escrow_rehearsal/screens/production_app_fields.h"
#include "zel_escrow_rehearsal/screens/production_contract_panel.h"
#include "zel_escrow_rehearsal/screens/production_funding_panel.h"
#include "zel_escrow_rehearsal/screens/production_spend_panel.h"
#include "zel_escrow_rehearsal/screens/production_transfer_panel.h"
#include "zel_escrow_rehearsal/screens/production_withdrawal_panel.h"
#include "zel_escrow_rehearsal/session/production_identity_session.h"

namespace zel {

using home::kRecoveryPassphrase;

namespace {

using Tone = ProductionStatusLine::Tone;

// An upper bound, not a fixed width: buildScrollColumn sets it as the column's maximum, so in a
// narrow window the column still shrinks with the viewport.
constexpr int kColumnWidth = 760;

// Said under the title bar of a build that kept the default market key.
QWidget* makeUnconfiguredBanner(QWidget* parent) {
  // Mouse selection lets the notice be copied without turning it into a Tab stop.
  auto* banner = makeText(qtText(kMarketNotConfigured), parent);
  banner->setObjectName("unconfigured-banner");
  banner->setTextInteractionFlags(Qt::TextSelectableByMouse);
  // Styled by the signer's style sheet: a sheet of its own would cost a style of its own.
  return banner;
}

}  // namespace

// The order matters: buildScrollColumn makes ui.column, which the column layout is then set on,
// and connectControls needs the Lock and Open buttons that buildTitleBar and buildIntroduction
// make. The identity controls do not exist yet; buildIdentityArea makes and wires them later.
void ProductionReviewHome::buildLayout() {
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);
  buildTitleBar(outer);
  // The stretch factor gives the scroll area the height that is left, so the title bar and any
  // banner keep their own height and stay in place while the column scrolls.
  outer->addWidget(buildScrollColumn(), 1);

  auto& ui = *ui_;
  auto* column = ui.columnLayout = new QVBoxLayout(ui.column);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(14);
  buildIntroduction(column);
  // This stretch has to stay the last item, because buildIdentityArea inserts at count() - 1. With
  // the six widgets of the introduction and the stretch, count() is 7, so the area goes in at
  // index 6 and the stretch moves to 7.
  column->addStretch(1);
  connectControls();
  connectKeyboard();
}

// Made when storage first opens: nothing of it shows before, and made at start it would only
// hold up the first frame. Made last, its controls are also last in the keyboard order, as drawn.
void ProductionReviewHome::buildIdentityArea() {
  // Needs buildLayout to have run, for ui.column and its layout, and is meant for one call:
  // another would build a second area and overwrite the pointers kept in ui.
  auto& ui = *ui_;
  ui.identityArea = new QWidget(ui.column);
  auto* area = ui.areaLayout = new QVBoxLayout(ui.identityArea);
  area->setContentsMargins(0, 0, 0, 0);
  area->setSpacing(14);
  // Above the stretch that keeps the column at the top.
  ui.columnLayout->insertWidget(ui.columnLayout->count() - 1, ui.identityArea);
  buildIdentity(area);
  buildRecovery(area);
  ui.enrollment = makeButton("production-enrollment", "Show public &enrollment",
                             ButtonStyle::secondary, ui.identityArea);
  area->addWidget(ui.enrollment);
  ui.enrollmentFeedback = new ProductionFeedback("production-enrollment-feedback", ui.identityArea);
  area->addWidget(ui.enrollmentFeedback);
  // The panel starts with the lock epoch as it is at this moment. Later locks have to reach it
  // through setLockEpoch, since it does not read lockEpoch_ again.
  transferPanel_ = new ProductionTransferPanel(session_, lockEpoch_, channel_, ui.identityArea);
  host(transferPanel_, area);
  buildManualRequests(area);
  buildPublicSections(area);
  // Wired here and not in connectControls, which runs when these buttons do not exist yet.
  connect(ui.create, &QPushButton::clicked, this, [this] { _run(Operation::create); });
  connect(ui.unlock, &QPushButton::clicked, this, [this] { _run(Operation::unlock); });
  connect(ui.enrollment, &QPushButton::clicked, this, [this] { showEnrollment(); });
  connectPassphraseKeys();
}

void ProductionReviewHome::buildTitleBar(QVBoxLayout* outer) {
  auto& ui = *ui_;
  // The rows go into the outer layout, not the scrolling column: title, then the banners that
  // apply, then the divider, so a warning about the build cannot be scrolled away.
  auto* titleBar = new QWidget(this);
  titleBar->setObjectName("signer-title-bar");
  auto* titleRow = new QHBoxLayout(titleBar);
  titleRow->setContentsMargins(24, 12, 24, 12);
  ui.title = new QLabel(QStringLiteral("ZEL Escrow · ") + qtText(session_.role()), titleBar);
  ui.title->setObjectName("signer-title");
  // The marked letters of the buttons made for this screen (L, S, E, C, U, B, Y, V and T) all
  // differ. Keep it so: with a shared letter, Qt moves the focus between the buttons instead of
  // clicking one.
  ui.lock = makeButton("production-lock", "&Lock", ButtonStyle::secondary, titleBar);
  ui.lock->setToolTip(QStringLiteral("Lock the signer (Ctrl+L)"));
  titleRow->addWidget(ui.title);
  titleRow->addStretch(1);
  titleRow->addWidget(ui.lock);
  outer->addWidget(titleBar);
  // A null banner means there is nothing to say about the profile, and no row is added.
  if (QWidget* banner = makeProfileBanner(this)) outer->addWidget(banner);
  if (!configured_) outer->addWidget(makeUnconfiguredBanner(this));
  outer->addWidget(makeDivider(this));
}

// One centred column of bounded width inside a vertical scroll area.
QScrollArea* ProductionReviewHome::buildScrollColumn() {
  auto& ui = *ui_;
  auto* scroll = ui.scroll = new QScrollArea(this);
  scroll->setObjectName("production-scroll");
  // Makes the canvas follow the viewport's width. Without it the canvas would keep its own size,
  // and the column could not narrow with the window.
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // Not a stop of its own for Tab: it scrolls to whatever control gets the focus.
  scroll->setFocusPolicy(Qt::NoFocus);
  auto* canvas = new QWidget(scroll);
  auto* centre = new QHBoxLayout(canvas);
  centre->setContentsMargins(24, 16, 24, 32);
  // Left without a layout here; buildLayout sets one once the scroll area is in place.
  ui.column = new QWidget(canvas);
  ui.column->setObjectName("signer-column");
  ui.column->setMaximumWidth(kColumnWidth);
  // The weights 1, 100 and 1 give the column nearly all the width until its maximum stops it. In a
  // viewport 1208 wide, the margins leave 1160; the column takes 760 and the two sides share the
  // other 400, 200 each. In one 600 wide, 552 are left and the column gets about 541.
  centre->addStretch(1);
  centre->addWidget(ui.column, 100);
  centre->addStretch(1);
  // The canvas must have its layout before it is handed over, or its content may not show. The
  // scroll area owns it from here on.
  scroll->setWidget(canvas);
  return scroll;
}

void ProductionReviewHome::buildIntroduction(QVBoxLayout* column) {
  // What the screen shows before storage is open. Its widgets are children of ui.column, because
  // the identity area is made later.
  auto& ui = *ui_;
  column->addWidget(
      makeText("Windows escrow signer. Private keys stay on this computer. Public approvals and "
               "signatures are not proof of payment.",
               ui.column));
  auto* origin = makeText(qtText(session_.origin()), ui.column);
  origin->setFont(monospaceFont());
  column->addWidget(origin);
  ui.progress = new QProgressBar(ui.column);
  // Equal minimum and maximum turn the bar into Qt's busy indicator: it shows that work is going
  // on, not how far it is. The percentage is hidden for the same reason.
  ui.progress->setRange(0, 0);
  ui.progress->setTextVisible(false);
  ui.progress->setMaximumHeight(6);
  column->addWidget(ui.progress);
  // Shared with the manual contract review, which reports here through contractHost.
  ui.status = new ProductionStatusLine("production-status-line", ui.column);
  column->addWidget(ui.status);
  ui.open = makeButton("production-open", "Open &secure storage", ButtonStyle::primary, ui.column);
  column->addWidget(ui.open);
  // Lies outside the identity area, so that a failure to open storage has a place to appear even
  // though the area has not been made.
  ui.openFeedback = new ProductionFeedback("production-open-feedback", ui.column);
  column->addWidget(ui.openFeedback);
}

void ProductionReviewHome::buildIdentity(QVBoxLayout* column) {
  auto& ui = *ui_;
  // Empty until the identity's state is known, like the guidance text below.
  ui.identityStatus = makeText({}, ui.identityArea);
  ui.identityStatus->setObjectName("production-status");
  column->addWidget(ui.identityStatus);
  // A widget of its own, so that the passphrase fields, hints and buttons can be hidden in one
  // step.
  ui.credentials = new QWidget(ui.identityArea);
  ui.credentialsLayout = new QVBoxLayout(ui.credentials);
  ui.credentialsLayout->setContentsMargins(0, 0, 0, 0);
  ui.credentialsLayout->setSpacing(10);
  ui.guidance = makeText({}, ui.credentials);
  // The numbers are the lines shown and the maximum length. Both passphrase fields need the same
  // limit: if the repeat field took less, a long passphrase could not be typed twice alike.
  ui.password = new ProductionTextField("production-password", kRecoveryPassphrase, 1, 1024,
                                        ProductionTextField::Kind::secret, ui.credentials);
  ui.repeat = new ProductionTextField("production-repeat", "Repeat recovery passphrase", 1, 1024,
                                      ProductionTextField::Kind::secret, ui.credentials);
  ui.create = makeButton("production-create", "&Create a separate production identity",
                         ButtonStyle::primary, ui.credentials);
  // The outcomes sit under the whole block: create and unlock hide the block when they succeed.
  ui.createFeedback = new ProductionFeedback("production-create-feedback", ui.identityArea);
  ui.unlockHint = makeText(
      "Use your backup passphrase to unlock. After a successful backup check on this device, "
      "you do not need to paste the backup each time.",
      ui.credentials);
  ui.unlock = makeButton("production-unlock", "&Unlock existing identity", ButtonStyle::primary,
                         ui.credentials);
  ui.unlockFeedback = new ProductionFeedback("production-unlock-feedback", ui.identityArea);
  // The order of this list is the order on screen. The element type is spelled out because the
  // pointers have different types, from which the list's type cannot be deduced.
  for (QWidget* widget : std::initializer_list<QWidget*>{ui.guidance, ui.password, ui.repeat,
                                                         ui.create, ui.unlockHint, ui.unlock}) {
    ui.credentialsLayout->addWidget(widget);
  }
  column->addWidget(ui.credentials);
  column->addWidget(ui.createFeedback);
  column->addWidget(ui.unlockFeedback);
}

// The three sections below start collapsed (recovery unless an unlocked identity still needs
// its check) and make their content when first opened.
void ProductionReviewHome::buildRecovery(QVBoxLayout* column) {
  auto& ui = *ui_;
  ui.recovery =
      new ProductionExpandableSection("Advanced: backup and recovery", {}, ui.identityArea);
  // The builder runs at the first opening, so the controls made in buildRecoveryContent are not
  // there before. Code that updates them has to allow for that.
  ui.recovery->setContentBuilder(
      [this](QWidget* content, QVBoxLayout* box) { buildRecoveryContent(content, box); });
  column->addWidget(ui.recovery);
  // Under the section, not in it: a verified recovery closes the section.
  ui.recoverFeedback = new ProductionFeedback("production-recover-feedback", ui.identityArea);
  column->addWidget(ui.recoverFeedback);
}

void ProductionReviewHome::buildRecoveryContent(QWidget* content, QVBoxLayout* box) {
  // Runs within the section's first opening, and therefore wires its own buttons: no earlier
  // connect could have reached them.
  auto& ui = *ui_;
  ui.recoveryHint = makeText(
      "Next: enter the original recovery passphrase above and paste your saved encrypted backup "
      "below, then press Verify recovery. This checks your existing identity; it does not "
      "create a new one.",
      content);
  box->addWidget(ui.recoveryHint);
  ui.exportBackup =
      makeButton("production-export", "Show encrypted &backup", ButtonStyle::secondary, content);
  box->addWidget(ui.exportBackup);
  ui.exportFeedback = new ProductionFeedback("production-export-feedback", content);
  box->addWidget(ui.exportFeedback);
  ui.backupHeading = makeText("Encrypted recovery backup — keep private.", content);
  // Set before the label is first shown, when style sheet rules that match on a property are
  // evaluated; a later change would need the style applied again.
  ui.backupHeading->setProperty("heading", true);
  box->addWidget(ui.backupHeading);
  ui.shownBackup = new ProductionSelectableText("production-encrypted-backup", content);
  ui.shownBackup->setAccessibleName(QStringLiteral("Encrypted recovery backup"));
  box->addWidget(ui.shownBackup);
  ui.copyBackupRow =
      new ProductionCopyRow("production-copy-backup", "Cop&y encrypted backup", content);
  // A shortcut to the button inside the row, which stays its owner.
  ui.copyBackup = ui.copyBackupRow->button();
  box->addWidget(ui.copyBackupRow);
  ui.backup =
      new ProductionTextField("production-backup", "Paste your saved encrypted recovery backup", 4,
                              4096, ProductionTextField::Kind::plain, content);
  box->addWidget(ui.backup);
  ui.recover = makeButton("production-recover", "&Verify recovery", ButtonStyle::primary, content);
  box->addWidget(ui.recover);
  connect(ui.recover, &QPushButton::clicked, this, [this] { _run(Operation::recover); });
  connect(ui.exportBackup, &QPushButton::clicked, this, [this] { _run(Operation::exportBackup); });
  // The handler goes through ui_ when clicked, since the local ui ends with this method. It copies
  // the stored backup, not the widget's text. The 60 seconds are plain words here, not read from
  // copySensitiveText, so the two have to be kept in step.
  connect(ui.copyBackup, &QPushButton::clicked, this, [this] {
    copySensitiveText(shownBackup_);
    ui_->copyBackupRow->showCopied(
        QStringLiteral("Copied. It leaves the clipboard in 60 seconds."));
  });
  // Must come last: it brings controls that missed every earlier refresh up to the present state,
  // and needs them all to exist.
  refreshRecoveryContent();
}

void ProductionReviewHome::buildManualRequests(QVBoxLayout* column) {
  auto& ui = *ui_;
  ui.advanced = new ProductionExpandableSection(
      "Advanced: manual requests", "Only use these forms if guided transfer is unavailable.",
      ui.identityArea);
  ui.advanced->setObjectName("production-advanced");
  ui.advanced->setContentBuilder([this](QWidget* content, QVBoxLayout* box) {
    // The members are read when the section opens, not when the builder is set, so panels made
    // after a lock start with the current epoch. The contract panel gets a host and shares this
    // screen's status and result; the funding panel gets none and keeps its own.
    contractPanel_ = new ProductionContractPanel(session_, marketPublicKey_, lockEpoch_,
                                                 contractHost(), content);
    fundingPanel_ = new ProductionFundingPanel(session_, marketPublicKey_, lockEpoch_, content);
    spendPanel_ = new ProductionSpendPanel(session_, marketPublicKey_, lockEpoch_, content);
    // The cast gives the braced list one element type, which the loop needs to deduce it.
    for (ProductionPanel* panel :
         {static_cast<ProductionPanel*>(contractPanel_), fundingPanel_, spendPanel_}) {
      host(panel, box);
    }
  });
  column->addWidget(ui.advanced);
}

// Every section is made after the screen, some only when first opened: it gets the screen's
// clock as it is now, and its actions take old failures away elsewhere.
void ProductionReviewHome::host(ProductionPanel* panel, QVBoxLayout* box) {
  // A new panel starts on the system clock. It is replaced before the user can press anything, so
  // no review is checked against a different time than the screen's; an empty clock_ leaves the
  // system clock in place.
  panel->setClock(clock_);
  box->addWidget(panel);
  // The panel is captured so that sectionActed can tell the acting section from the others.
  connect(panel, &ProductionPanel::acted, this, [this, panel] { sectionActed(panel); });
}

// The contract approval is this screen's public result, beside the enrollment, and its status is
// this screen's status line; the review waits while an identity operation runs.
ProductionReviewPanel::Host ProductionReviewHome::contractHost() {
  // The callbacks capture the screen, which is an ancestor of the panel that holds them. The panel
  // already asks idle in its constructor, before contractPanel_ is set, so that callback must not
  // use the pointer.
  return {
      .showResult =
          [this](const QString& result) {
            // The panel also calls this with empty text whenever a review is dropped. That empties
            // the shared result, but only a real approval changes its source.
            publicResult_ = result;
            if (!result.isEmpty()) resultSource_ = ResultSource::contract;
          },
      .report = [this](const QString& text,
                       ProductionStatusLine::Tone tone) { setStatus(text, tone); },
      .idle = [this] { return !busy_; },
      .changed = [this] { refresh(); },
  };
}

void ProductionReviewHome::buildPublicSections(QVBoxLayout* column) {
  auto& ui = *ui_;
  ui.publicIdentity = new ProductionExpandableSection("My public identity", {}, ui.identityArea);
  ui.publicIdentity->setContentBuilder([this](QWidget* content, QVBoxLayout* box) {
    ui_->publicKey = new ProductionSelectableText("production-public-key", content);
    ui_->publicKey->setAccessibleName(QStringLiteral("My public key"));
    box->addWidget(ui_->publicKey);
    // Fills in the key at once, as the field was not there for earlier refreshes.
    refreshPublicKey();
  });
  column->addWidget(ui.publicIdentity);
  ui.withdraw = new ProductionExpandableSection("Withdraw to my wallet", {}, ui.identityArea);
  ui.withdraw->setContentBuilder([this](QWidget* content, QVBoxLayout* box) {
    withdrawalPanel_ = new ProductionWithdrawalPanel(session_, lockEpoch_, content);
    host(withdrawalPanel_, box);
  });
  column->addWidget(ui.withdraw);
}

// Made with the first public result; placeResult puts it under the button that made it.
void ProductionReviewHome::buildResultBox() {
  auto& ui = *ui_;
  // Has a parent but no layout yet, so it gets its position only from placeResult.
  ui.resultBox = new QWidget(ui.identityArea);
  auto* result = new QVBoxLayout(ui.resultBox);
  result->setContentsMargins(0, 0, 0, 0);
  result->setSpacing(10);
  ui.publicResult = new ProductionSelectableText("production-public-result", ui.resultBox);
  ui.publicResult->setAccessibleName(QStringLiteral("Public result"));
  result->addWidget(ui.publicResult);
  ui.copyPublicRow =
      new ProductionCopyRow("production-copy-public", "Copy public resul&t", ui.resultBox);
  ui.copyPublic = ui.copyPublicRow->button();
  result->addWidget(ui.copyPublicRow);
  connect(ui.copyPublic, &QPushButton::clicked, this, [this] {
    // Copies the stored result, so the clipboard gets the text as it was made.
    copyPublicText(publicResult_);
    ui_->copyPublicRow->showCopied();
  });
}

void ProductionReviewHome::connectControls() {
  auto& ui = *ui_;
  // Just the two buttons that exist from the start; the others are connected where they are made.
  connect(ui.lock, &QPushButton::clicked, this, [this] { _lock(); });
  connect(ui.open, &QPushButton::clicked, this, [this] { _run(Operation::open); });
}

}  // namespace zel
