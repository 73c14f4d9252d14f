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
                                                 std::string marketPublicKey,
                                                 std::uint64_t lockEpoch,
                                                 DesktopPublicFiles& channel, QWidget* parent)
    : ProductionPanel(parent),
      session_(session),
      marketPublicKey_(std::move(marketPublicKey)),
      channel_(channel),
      lockEpoch_(lockEpoch),
      ui_(std::make_unique<TransferPanelControls>()) {
  setObjectName("guided-transfer-panel");
  ui_->build(this);
  connectControls();
  refresh();
  incoming();
}

ProductionTransferPanel::~ProductionTransferPanel() {
  disconnect(qGuiApp, nullptr, this, nullptr);
}

void ProductionTransferPanel::connectControls() {
  auto& ui = *ui_;
  connect(ui.open, &QPushButton::clicked, this, [this] { open(); });
  connect(ui.review, &QPushButton::clicked, this, [this] { inspect(); });
  connect(ui.codeMatches, &QCheckBox::toggled, this, [this](bool on) { onCodeTicked(on); });
  connect(ui.confirm, &QCheckBox::toggled, this, [this](bool on) { onConfirmTicked(on); });
  connect(ui.walletAddress, &ProductionTextField::textChanged, this,
          [this] { onAddressChanged(); });
  connect(ui.act, &QPushButton::clicked, this, [this] { approve(); });
  connect(ui.returnApproval, &QPushButton::clicked, this, [this] { returnApproval(); });
  connect(ui.save, &QPushButton::clicked, this, [this] { save(); });
  connect(qGuiApp, &QGuiApplication::applicationStateChanged, this,
          &ProductionTransferPanel::onApplicationState);
}

void ProductionTransferPanel::setLockEpoch(std::uint64_t epoch) {
  if (epoch == lockEpoch_) return;
  lockEpoch_ = epoch;
  invalidate();
  refresh();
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
  ui.status->setStatus(status_, statusTone_);
  ui.block->setVisible(review);
  {
    const QSignalBlocker codeBlock(ui.codeMatches);
    const QSignalBlocker confirmBlock(ui.confirm);
    ui.codeMatches->setChecked(codeMatches_);
    ui.confirm->setChecked(confirmed_);
  }
  ui.confirm->setEnabled(codeMatches_);
  ui.walletAddress->setEnabled(!approval_);
  const QString pasted = ui.walletAddress->text();
  const bool differs = destination_ && !pasted.isEmpty() && pasted != *destination_;
  ui.addressCheck->setStatus(differs ? kTransferAddressDiffers : "", Tone::refusal);
  ui.act->setVisible(review && !approval_);
  ui.act->setEnabled(actionAllowed());
  ui.returnRow->setVisible(approval_.has_value());
}

void ProductionTransferPanel::invalidate() {
  transfer_.reset();
  destination_.reset();
  codeMatches_ = false;
  confirmed_ = false;
  approval_.reset();
  const QSignalBlocker block(ui_->walletAddress);
  ui_->walletAddress->clear();
}

void ProductionTransferPanel::open() {
  invalidate();
  requestText_.reset();
  status_.clear();
  opening_ = true;
  refresh();
  // Runs on by itself; every step after the dialog checks that the panel still exists.
  _open();
}

// Every awaited task is a named local: GCC 12 destroys some temporaries of a co_await
// full-expression twice.
QCoro::Task<void> ProductionTransferPanel::_open() {
  QPointer<ProductionTransferPanel> self(this);
  DesktopPublicFiles& channel = channel_;
  std::optional<std::string> text;
  bool failed = false;
  try {
    QCoro::Task<PublicFileResult> call = channel.invokeMethod("open");
    PublicFileResult result = co_await call;
    if (auto* chosen = std::get_if<std::string>(&result)) {
      text = std::move(*chosen);
    } else {
      failed = !std::holds_alternative<std::monostate>(result);
    }
  } catch (...) {
    failed = true;
  }
  if (!self) co_return;
  opening_ = false;
  if (failed) {
    setStatus(kTransferOpenFailed, Tone::refusal);
  } else {
    requestText_ = std::move(text);
    setStatus(requestText_ ? kTransferLoaded : kTransferNoFile, Tone::neutral);
  }
  refresh();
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
  if (!self || !text) co_return;
  invalidate();
  requestText_ = std::move(text);
  setStatus(kTransferReceived, Tone::neutral);
  refresh();
}

void ProductionTransferPanel::inspect() {
  invalidate();
  refresh();
  try {
    if (!ready() || !requestText_) throw StateFailure("Recovery required");
    ProductionTransfer transfer = ProductionTransfer::parse(*requestText_, session_, now());
    if (!switchedOn(transfer.transferKind())) throw StateFailure("Feature disabled");
    const TransferReviewTexts texts = describeTransfer(transfer, session_.settings());
    ui_->show(texts);
    transfer_.emplace(std::move(transfer));
    if (texts.withdrawal) destination_ = texts.withdrawal->destination;
    setStatus(reviewPassedStatus(), Tone::neutral);
  } catch (...) {
    transfer_.reset();
    destination_.reset();
    setStatus(kTransferReviewFailed, Tone::refusal);
  }
  refresh();
}

void ProductionTransferPanel::approve() {
  try {
    if (!transfer_ || !actionAllowed() || !ready()) throw StateFailure("Review required");
    // The transfer checks the whole request again with this time before the session signs.
    const Json approval = transfer_->approve(session_, now());
    approval_ = compactText(approval);
    confirmed_ = false;
    setStatus(kTransferApproved, Tone::success);
  } catch (...) {
    invalidate();
    setStatus(kTransferApprovalStopped, Tone::refusal);
  }
  refresh();
}

void ProductionTransferPanel::returnApproval() {
  if (!approval_ || !transfer_) return;
  std::string envelope;
  try {
    envelope = DesktopPublicTransfer::returnEnvelope(*approval_);
  } catch (...) {
    setStatus(kTransferReturnFailed, Tone::refusal);
    refresh();
    return;
  }
  _return(std::move(envelope));
}

QCoro::Task<void> ProductionTransferPanel::_return(std::string envelope) {
  QPointer<ProductionTransferPanel> self(this);
  DesktopPublicFiles& channel = channel_;
  bool failed = false;
  try {
    PublicFileArguments arguments{{{"content", std::move(envelope)}}};
    QCoro::Task<PublicFileResult> call =
        channel.invokeMethod("returnApproval", std::move(arguments));
    co_await call;
  } catch (...) {
    failed = true;
  }
  // Once the browser has the link, the website takes over; the section stays as it is.
  if (!self || !failed) co_return;
  setStatus(kTransferReturnFailed, Tone::refusal);
  refresh();
}

void ProductionTransferPanel::save() {
  if (!approval_) return;
  _save(*approval_);
}

QCoro::Task<void> ProductionTransferPanel::_save(std::string approval) {
  QPointer<ProductionTransferPanel> self(this);
  DesktopPublicFiles& channel = channel_;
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
  refresh();
}

void ProductionTransferPanel::onCodeTicked(bool on) {
  codeMatches_ = on;
  confirmed_ = false;
  approval_.reset();
  refresh();
}

void ProductionTransferPanel::onConfirmTicked(bool on) {
  confirmed_ = on;
  refresh();
}

void ProductionTransferPanel::onAddressChanged() {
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
  if (state == Qt::ApplicationActive) {
    incoming();
    return;
  }
  invalidate();
  refresh();
}

void ProductionTransferPanel::setStatus(const QString& text, Tone tone) {
  status_ = text;
  statusTone_ = tone;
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
  return !destination_ || ui_->walletAddress->text() == *destination_;
}

bool ProductionTransferPanel::actionAllowed() const {
  return codeMatches_ && confirmed_ && addressMatches();
}

}  // namespace zel
