/*
 * Takes one website request from its text to an approval that goes back through the browser or
 * into a file. A file or an incoming request fills requestText_, inspect() turns it into
 * transfer_, the two ticks and the address comparison gate approve(), and approve() fills
 * approval_, which returnApproval() and save() send on. refresh() redraws the controls from these
 * members. Dialogs and browser calls run as coroutines through the channel, and each checks after
 * its wait that the panel still exists. A lock, a switch away or a new request drops transfer_ and
 * approval_ together.
 */
#include "zel_escrow_rehearsal/screens/production_transfer_panel.h"

#include <QCheckBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>
#include <initializer_list>
#include <string_view>
#include <utility>
#include <variant>

#include "zel_escrow_desktop/desktop_public_files.h"
#include "zel_escrow_desktop/public_transfer.h"
#include "zel_escrow_desktop/qt_text.h"
#include "zel_escrow_rehearsal/session/production_identity_session.h"
#include "zel_escrow_rehearsal/screens/production_feedback.h"
#include "zel_escrow_rehearsal/screens/production_transfer_panel_view.h"
#include "zel_market_escrow_lab/failures.h"

namespace zel {
namespace {

// This build reviews funding and payouts (spend and withdrawal), never dispute resolutions.
struct ReviewSwitches {
  bool funding = true;
  bool payout = true;
  bool resolution = false;
};
constexpr ReviewSwitches kReviewSwitches{};

// Connect and contract requests have no switch of their own and count as on. With the values
// above, only a resolution gives false, and inspect() then refuses it.
bool switchedOn(TransferKind kind) {
  switch (kind) {
    case TransferKind::funding:
      return kReviewSwitches.funding;
    case TransferKind::spend:
    case TransferKind::withdrawal:
      return kReviewSwitches.payout;
    case TransferKind::resolution:
      return kReviewSwitches.resolution;
    case TransferKind::connect:
    case TransferKind::contract:
      break;
  }
  return true;
}

}  // namespace

ProductionTransferPanel::ProductionTransferPanel(ProductionIdentitySession& session,
                                                 std::uint64_t lockEpoch,
                                                 DesktopPublicFiles& channel, QWidget* parent)
    : ProductionPanel(parent),
      session_(session),
      channel_(channel),
      lockEpoch_(lockEpoch),
      ui_(std::make_unique<TransferPanelControls>()) {
  setObjectName("guided-transfer-panel");
  // The callback connects the review controls once they are built; connectControls() cannot do it,
  // because they do not exist yet.
  ui_->build(this, [this] { connectReview(); });
  connectControls();
  refresh();
  // Asked last, since a received request redraws controls that must be built and connected by
  // then.
  incoming();
}

ProductionTransferPanel::~ProductionTransferPanel() {
  // QObject's own destructor would cut this connection only after ui_ and the other members are
  // gone. Cutting it here keeps a state change during teardown from running the handler on
  // destroyed members.
  disconnect(qGuiApp, nullptr, this, nullptr);
}

void ProductionTransferPanel::connectControls() {
  auto& ui = *ui_;
  connect(ui.open, &QPushButton::clicked, this, [this] { open(); });
  connect(ui.review, &QPushButton::clicked, this, [this] { inspect(); });
  connect(qGuiApp, &QGuiApplication::applicationStateChanged, this,
          &ProductionTransferPanel::onApplicationState);
}

void ProductionTransferPanel::connectReview() {
  auto& ui = *ui_;
  connect(ui.codeMatches, &QCheckBox::toggled, this, [this](bool on) { onCodeTicked(on); });
  connect(ui.confirm, &QCheckBox::toggled, this, [this](bool on) { onConfirmTicked(on); });
  connect(ui.walletAddress, &ProductionTextField::textChanged, this,
          [this] { onAddressChanged(); });
  connect(ui.act, &QPushButton::clicked, this, [this] { approve(); });
  connect(ui.returnApproval, &QPushButton::clicked, this, [this] { returnApproval(); });
  connect(ui.save, &QPushButton::clicked, this, [this] { save(); });
}

void ProductionTransferPanel::setLockEpoch(std::uint64_t epoch) {
  // Only a changed epoch drops the review; being told the same one again costs the user nothing.
  if (epoch == lockEpoch_) return;
  lockEpoch_ = epoch;
  dropReview();
  refresh();
}

void ProductionTransferPanel::dropReview() {
  // Read before invalidate(), which empties both. With nothing held the status stays, so a message
  // such as a failed file opening survives a switch to another window.
  const bool held = transfer_.has_value() || approval_.has_value();
  invalidate();
  if (!held) return;
  ui_->returnFeedback->clear();
  restate();
}

void ProductionTransferPanel::forgetFailure() {
  // Success and neutral messages stay. A mismatch of the pasted address also stays visible beside
  // its field, because refresh() works that one out afresh.
  if (statusTone_ != Tone::refusal) return;
  restate();
  refresh();
}

void ProductionTransferPanel::restate() {
  // The furthest step is tested first: an approval is held together with its transfer and request,
  // so any other order would report an earlier step.
  if (approval_) {
    setStatus(kTransferApproved, Tone::success);
  } else if (transfer_) {
    setStatus(reviewPassedStatus(), Tone::neutral);
  } else if (requestText_) {
    say(Said::loaded);
  } else {
    setStatus({}, Tone::neutral);
  }
}

QString ProductionTransferPanel::status() const {
  // The dialog's wait is said where its outcome will be.
  if (opening_) return qtText(kTransferChoosing);
  // Chosen at each call instead of being stored, so unlocking changes the words at the next
  // refresh() without anyone setting a new status.
  const bool now = ready();
  switch (said_) {
    case Said::loaded:
      return qtText(now ? kTransferLoadedReady : kTransferLoaded);
    case Said::received:
      return qtText(now ? kTransferReceivedReady : kTransferReceived);
    case Said::other:
      break;
  }
  return status_;
}

void ProductionTransferPanel::say(Said said) {
  said_ = said;
  statusTone_ = Tone::neutral;
}

void ProductionTransferPanel::focusIfUsable(QWidget* widget) const {
  // After a load while locked, for example, the review button is visible but disabled, and the
  // focus stays where it was.
  if (widget->isVisible() && widget->isEnabled()) widget->setFocus(Qt::OtherFocusReason);
}

void ProductionTransferPanel::refresh() {
  auto& ui = *ui_;
  const bool loaded = requestText_.has_value();
  const bool review = transfer_.has_value();
  ui.open->setEnabled(!opening_);
  // Once a request is in, the next step is reviewing or approving it, not opening another.
  setButtonStyle(ui.open, loaded || review ? ButtonStyle::secondary : ButtonStyle::primary);
  ui.unlockHint->setVisible(loaded && !review && !ready());
  ui.review->setVisible(loaded && !review);
  ui.review->setEnabled(ready());
  ui.status->setStatus(status(), opening_ ? Tone::neutral : statusTone_);
  // The rest exists from the first review on, and shows nothing without one.
  if (!ui.built()) return;
  ui.block->setVisible(review);
  if (!review) {
    // The pasted address belongs to the review that was dropped, and so does its undo history.
    const QSignalBlocker addressBlock(ui.walletAddress);
    ui.walletAddress->clear();
  }
  {
    // Without the blockers, setChecked() would call the tick handlers. Clearing the code box would
    // then enter onCodeTicked(), which resets the confirmation and the approval and calls
    // refresh() again from within itself.
    const QSignalBlocker codeBlock(ui.codeMatches);
    const QSignalBlocker confirmBlock(ui.confirm);
    ui.codeMatches->setChecked(codeMatches_);
    ui.confirm->setChecked(confirmed_);
  }
  ui.confirm->setEnabled(codeMatches_);
  // Once approved, the box has done its part: an empty box beside an approval reads as a failure.
  ui.confirm->setVisible(!approval_);
  ui.walletAddress->setEnabled(!approval_);
  const QString pasted = ui.walletAddress->text();
  // An empty field is not reported as a mismatch, yet addressMatches() still fails on it. With
  // destination "abc", an empty field gives no warning and a disabled button, "abd" a warning and
  // a disabled button, and "abc" no warning.
  const bool differs = destination_ && !pasted.isEmpty() && pasted != *destination_;
  ui.addressCheck->setStatus(differs ? kTransferAddressDiffers : "", Tone::refusal);
  ui.act->setVisible(review && !approval_);
  ui.act->setEnabled(actionAllowed());
  ui.approved->setStatus(
      approval_ && transfer_
          ? QStringLiteral("Approved: ") + qtText(transfer_->action()) +
                QStringLiteral(". Next: press Return approval to website, or Save approval file "
                               "instead and upload it on your order page.")
          : QString(),
      Tone::success);
  ui.returnRow->setVisible(approval_.has_value());
  if (!approval_) ui.returnFeedback->clear();
}

void ProductionTransferPanel::invalidate() {
  // The request text and the status are left alone: after a lock the same request can be reviewed
  // again without choosing the file, and each caller decides what to say.
  transfer_.reset();
  destination_.reset();
  codeMatches_ = false;
  confirmed_ = false;
  approval_.reset();
}

// What was loaded stays until another file is read: a cancelled dialog changes nothing.
void ProductionTransferPanel::open() {
  emit acted();
  // Keeps the open button disabled until the dialog is answered, so a second dialog cannot be
  // started from it.
  opening_ = true;
  refresh();
  revealInScroll(ui_->status);
  // Runs on by itself; every step after the dialog checks that the panel still exists.
  _open();
}

// Every awaited task is a named local: GCC 12 destroys some temporaries of a co_await
// full-expression twice.
QCoro::Task<void> ProductionTransferPanel::_open() {
  // The panel may be destroyed during the wait. After it, only locals are used until this pointer
  // has been checked.
  QPointer<ProductionTransferPanel> self(this);
  DesktopPublicFiles& channel = channel_;
  std::optional<std::string> text;
  bool failed = false;
  try {
    QCoro::Task<PublicFileResult> call = channel.invokeMethod("open");
    PublicFileResult result = co_await call;
    // Text means a file was read, monostate that none was chosen; any other alternative counts as
    // a failure.
    if (auto* chosen = std::get_if<std::string>(&result)) {
      text = std::move(*chosen);
    } else {
      failed = !std::holds_alternative<std::monostate>(result);
    }
  } catch (...) {
    failed = true;
  }
  if (!self) co_return;
  // Cleared before refresh(), as status() would otherwise go on asking for a file.
  opening_ = false;
  if (failed) {
    invalidate();
    // Unlike a cancelled dialog, a failed read also forgets the earlier request, so it cannot be
    // reviewed in place of the file just chosen.
    requestText_.reset();
    setStatus(kTransferOpenFailed, Tone::refusal);
  } else if (text) {
    invalidate();
    // Moving from an optional leaves it engaged with a moved-from string, so the test of text at
    // the end still tells that a file was loaded.
    requestText_ = std::move(text);
    say(Said::loaded);
  } else if (!requestText_) {
    setStatus(kTransferNoFile, Tone::neutral);
  }
  refresh();
  revealInScroll(ui_->status);
  if (text) focusIfUsable(ui_->review);
}

void ProductionTransferPanel::incoming() {
  _incoming();
}

QCoro::Task<void> ProductionTransferPanel::_incoming() {
  QPointer<ProductionTransferPanel> self(this);
  DesktopPublicFiles& channel = channel_;
  std::optional<std::string> text;
  try {
    QCoro::Task<PublicFileResult> call = channel.invokeMethod("takeIncoming");
    PublicFileResult result = co_await call;
    if (auto* received = std::get_if<std::string>(&result)) text = std::move(*received);
  } catch (...) {
    // Nothing waiting is the usual answer; a failure means the same here.
  }
  // This runs at every return to the application, so an empty answer must leave the request,
  // review and status untouched. A received request replaces the loaded one and drops its review
  // and approval.
  if (!self || !text) co_return;
  invalidate();
  requestText_ = std::move(text);
  say(Said::received);
  refresh();
}

void ProductionTransferPanel::inspect() {
  emit acted();
  // The old review goes before the new parse starts, so a refusal cannot leave it on screen. The
  // refresh() also empties the pasted address.
  invalidate();
  refresh();
  try {
    if (!ready() || !requestText_) throw StateFailure("Recovery required");
    ProductionTransfer transfer = ProductionTransfer::parse(*requestText_, session_, now());
    if (!switchedOn(transfer.transferKind())) throw StateFailure("Feature disabled");
    const TransferReviewTexts texts = describeTransfer(transfer, session_.settings());
    // Shown before transfer_ is set: if this throws, no review is held. It also comes before
    // destination_, whose comparison reads a field of the review block.
    ui_->show(texts);
    transfer_.emplace(std::move(transfer));
    // Only a withdrawal sets this; for other kinds the address comparison passes by itself.
    if (texts.withdrawal) destination_ = texts.withdrawal->destination;
    setStatus(reviewPassedStatus(), Tone::neutral);
  } catch (...) {
    transfer_.reset();
    destination_.reset();
    setStatus(kTransferReviewFailed, Tone::refusal);
  }
  refresh();
  // A review shows what it reviewed: its code, terms and amounts, from the status line down.
  if (transfer_) {
    revealSpan(ui_->status, ui_->block);
    focusIfUsable(ui_->codeMatches);
  } else {
    revealInScroll(ui_->status);
  }
}

void ProductionTransferPanel::approve() {
  emit acted();
  try {
    // Checked again here because the button's state depends on the ticks and the address but not
    // on ready(), which may have changed since the last redraw.
    if (!transfer_ || !actionAllowed() || !ready()) throw StateFailure("Review required");
    // The transfer checks the whole request again with this time before the session signs.
    const Json approval = transfer_->approve(session_, now());
    approval_ = compactText(approval);
    // The tick is used up by this approval; a further one needs a new tick.
    confirmed_ = false;
    setStatus(kTransferApproved, Tone::success);
  } catch (...) {
    // A failure drops the review and both ticks, but the request text remains, so it can be
    // reviewed again at once.
    invalidate();
    setStatus(kTransferApprovalStopped, Tone::refusal);
  }
  refresh();
  if (approval_) {
    revealInScroll(ui_->returnRow);
    revealInScroll(ui_->approved);
    focusIfUsable(ui_->returnApproval);
  } else {
    revealInScroll(ui_->status);
  }
}

void ProductionTransferPanel::returnApproval() {
  if (!approval_ || !transfer_) return;
  emit acted();
  std::string envelope;
  try {
    envelope = DesktopPublicTransfer::returnEnvelope(*approval_);
  } catch (...) {
    setStatus(kTransferReturnFailed, Tone::refusal);
    // Said beside the buttons as well as in the status line. The approval is kept, so saving it as
    // a file remains possible.
    ui_->returnFeedback->report(kTransferReturnFailed, Tone::refusal);
    refresh();
    return;
  }
  ui_->returnFeedback->report(QStringLiteral("Opening your order page in the browser…"),
                              Tone::neutral);
  _return(std::move(envelope));
}

// Taken by value: the text lives in the coroutine's frame and survives the wait even if a lock
// resets approval_ meanwhile. The same holds for _save().
QCoro::Task<void> ProductionTransferPanel::_return(std::string envelope) {
  QPointer<ProductionTransferPanel> self(this);
  DesktopPublicFiles& channel = channel_;
  bool failed = false;
  try {
    PublicFileArguments arguments{{{"content", std::move(envelope)}}};
    QCoro::Task<PublicFileResult> call =
        channel.invokeMethod("returnApproval", std::move(arguments));
    // The result itself is not read; only an exception counts as a failure.
    co_await call;
  } catch (...) {
    failed = true;
  }
  if (!self) co_return;
  // Once the browser has the link, the website takes over; the section stays as it is.
  if (!failed) {
    ui_->returnFeedback->report(
        QStringLiteral("Your browser was asked to open the order page with this approval. "
                       "Finish there; if no page opened, save the approval file instead."),
        Tone::success);
    co_return;
  }
  setStatus(kTransferReturnFailed, Tone::refusal);
  ui_->returnFeedback->report(kTransferReturnFailed, Tone::refusal);
  refresh();
}

void ProductionTransferPanel::save() {
  if (!approval_) return;
  emit acted();
  ui_->returnFeedback->report(QStringLiteral("Choose where to save the approval file."),
                              Tone::neutral);
  _save(*approval_);
}

QCoro::Task<void> ProductionTransferPanel::_save(std::string approval) {
  QPointer<ProductionTransferPanel> self(this);
  DesktopPublicFiles& channel = channel_;
  // Three outcomes: true is saved, false is cancelled, and empty is a failure, whether by
  // exception or by an answer that is not a bool.
  std::optional<bool> written;
  try {
    PublicFileArguments arguments{{{"content", std::move(approval)}}};
    QCoro::Task<PublicFileResult> call = channel.invokeMethod("save", std::move(arguments));
    const PublicFileResult result = co_await call;
    if (const bool* flag = std::get_if<bool>(&result)) written = *flag;
  } catch (...) {
    written.reset();
  }
  if (!self) co_return;
  if (!written) {
    setStatus(kTransferSaveFailed, Tone::refusal);
  } else if (*written) {
    setStatus(kTransferSaved, Tone::success);
  } else {
    setStatus(kTransferSaveCancelled, Tone::neutral);
  }
  // Must come before the report below, because refresh() clears that feedback when no approval is
  // held.
  refresh();
  // The save may outlive the approval (a lock while the dialog had the focus): say it anyway.
  ui_->returnFeedback->report(status_, statusTone_);
}

void ProductionTransferPanel::onCodeTicked(bool on) {
  codeMatches_ = on;
  // The confirmation and the approval rest on the compared code, so ticking or unticking it takes
  // both back. The review itself stays.
  confirmed_ = false;
  approval_.reset();
  refresh();
}

void ProductionTransferPanel::onConfirmTicked(bool on) {
  confirmed_ = on;
  refresh();
}

void ProductionTransferPanel::onAddressChanged() {
  // Without a reviewed withdrawal there is nothing to compare, and after an approval the status
  // must keep speaking of the approval.
  if (!transfer_ || !destination_ || approval_) return;
  const QString pasted = ui_->walletAddress->text();
  if (pasted.isEmpty() || pasted == *destination_) {
    setStatus(reviewPassedStatus(), Tone::neutral);
  } else {
    setStatus(kTransferAddressDiffers, Tone::refusal);
  }
  refresh();
}

void ProductionTransferPanel::onApplicationState(Qt::ApplicationState state) {
  // Activation only asks for a waiting request. Every other state, whether inactive, hidden or
  // suspended, drops the review.
  if (state == Qt::ApplicationActive) {
    incoming();
    return;
  }
  dropReview();
  refresh();
}

void ProductionTransferPanel::setStatus(const QString& text, Tone tone) {
  status_ = text;
  statusTone_ = tone;
  // Without this, status() would go on returning the words for a loaded or received request
  // instead of this text.
  said_ = Said::other;
}

QString ProductionTransferPanel::reviewPassedStatus() const {
  const std::string& origin = session_.origin();
  const std::size_t scheme = origin.find("://");
  const std::string host = scheme == std::string::npos ? origin : origin.substr(scheme + 3);
  return QStringLiteral("Compare the transfer code with your order on ") +
         qtText(host) + QStringLiteral(". Then read the terms and amounts below.");
}

bool ProductionTransferPanel::ready() const {
  return session_.canSign();
}

bool ProductionTransferPanel::addressMatches() const {
  // Compared exactly, so a different letter case or a stray space fails. The field is read only
  // with a destination set, when the review block already exists.
  return !destination_ || ui_->walletAddress->text() == *destination_;
}

bool ProductionTransferPanel::actionAllowed() const {
  return codeMatches_ && confirmed_ && addressMatches();
}

}  // namespace zel
