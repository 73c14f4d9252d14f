/*
 * Imports an order request from the website, shows it for review, has the session's identity
 * approve it and hands the approval back through the browser or a file. State moves through three
 * optionals: requestText_ holds the imported text, transfer_ the request that passed review, and
 * approval_ the signed answer. invalidate() drops everything after the imported text, and
 * refresh() draws the widgets from the state, so handlers change state first and refresh last.
 * Calls to the file channel run as coroutines that touch the panel again only if it still exists.
 * Leaving the foreground or a new lock epoch discards the review.
 */
#include "zel_escrow_rehearsal/production_transfer_panel.h"

#include <QCheckBox>
#include <QDateTime>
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
#include "zel_escrow_rehearsal/production_identity_session.h"
#include "zel_escrow_rehearsal/production_transfer_panel_texts.h"
#include "zel_market_escrow_lab/failures.h"

namespace zel {
namespace {

constexpr const char* kInstructions =
    "On your signed-in order page, download the current Windows signer request. Open that file "
    "below, unlock and verify recovery, then review the matching code and terms. Return your "
    "approval to the website to save it.";
constexpr const char* kUnlockFirst =
    "Before reviewing: unlock your identity and complete the recovery check above. The review "
    "button becomes available after Recovery verified.";
constexpr const char* kCompareAddress =
    "Compare the entire receive address with your ZEL wallet. This signature authorizes a "
    "withdrawal; the phone has not verified live confirmations.";
constexpr std::string_view kReturnSchema = "zel-signer-return-v1";

// This build reviews funding and payouts (spend and withdrawal), never dispute resolutions.
struct ReviewSwitches {
  bool funding = true;
  bool payout = true;
  bool resolution = false;
};
constexpr ReviewSwitches kReviewSwitches{};

// A kind not named here counts as switched on. inspect() asks this after parsing and before
// anything of the request is shown.
bool switchedOn(std::string_view kind) {
  if (kind == "funding") return kReviewSwitches.funding;
  if (kind == "spend" || kind == "withdrawal") return kReviewSwitches.payout;
  if (kind == "resolution") return kReviewSwitches.resolution;
  return true;
}

// A line of the review: plain text the user can select.
QLabel* reviewLine(const char* key, QWidget* parent) {
  QLabel* label = makeText({}, parent);
  label->setObjectName(key);
  label->setTextInteractionFlags(Qt::TextSelectableByMouse);
  return label;
}

QVBoxLayout* stack(QWidget* widget, int spacing) {
  auto* layout = new QVBoxLayout(widget);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(spacing);
  return layout;
}

// Milliseconds since the Unix epoch. It is the default for clock_, which supplies the time for
// both parsing and approving.
std::int64_t systemNow() {
  return QDateTime::currentMSecsSinceEpoch();
}

}  // namespace

// Built once; refresh() decides what shows and what is enabled.
struct ProductionTransferPanel::Controls {
  // These pointers own nothing: each widget is created with a Qt parent inside the panel, which
  // deletes it. They stay null until buildLayout() has run, and refresh() uses them without a
  // check.
  QPushButton* open = nullptr;
  QLabel* unlockHint = nullptr;
  QPushButton* review = nullptr;
  ProductionStatusLine* status = nullptr;

  QWidget* block = nullptr;
  ProductionSelectableText* code = nullptr;
  QCheckBox* codeMatches = nullptr;
  QLabel* action = nullptr;
  QLabel* title = nullptr;
  QLabel* order = nullptr;
  QLabel* role = nullptr;
  QLabel* origin = nullptr;
  QLabel* terms = nullptr;

  // This group and the amounts group below are shown or hidden as a whole by showReview(),
  // depending on which texts the transfer came with.
  QWidget* withdrawal = nullptr;
  QLabel* receiveAddress = nullptr;
  QLabel* receiveAmount = nullptr;
  QLabel* withdrawalFee = nullptr;
  QLabel* feeShare = nullptr;
  ProductionStatusLine* feeWarning = nullptr;
  ProductionTextField* walletAddress = nullptr;

  QWidget* amounts = nullptr;
  QLabel* price = nullptr;
  QLabel* reserve = nullptr;
  QLabel* deposit = nullptr;
  QWidget* outcome = nullptr;
  QLabel* outcomeLine = nullptr;
  QLabel* reason = nullptr;
  QLabel* networkFee = nullptr;
  QWidget* outputs = nullptr;

  QLabel* notice = nullptr;
  ProductionExpandableSection* details = nullptr;
  ProductionSelectableText* requestJson = nullptr;
  QCheckBox* confirm = nullptr;
  QPushButton* act = nullptr;

  QWidget* returnRow = nullptr;
  QPushButton* returnApproval = nullptr;
  QPushButton* save = nullptr;
};

ProductionTransferPanel::ProductionTransferPanel(ProductionIdentitySession& session,
                                                 std::string marketPublicKey,
                                                 std::uint64_t lockEpoch,
                                                 DesktopPublicFiles& channel, QWidget* parent)
    : ProductionPanel(parent),
      session_(session),
      marketPublicKey_(std::move(marketPublicKey)),
      channel_(channel),
      lockEpoch_(lockEpoch),
      clock_(systemNow),
      ui_(std::make_unique<Controls>()) {
  // The order matters: connectControls() and refresh() need the widgets from buildLayout(), and
  // incoming() starts a task that ends in refresh(), so it comes last.
  setObjectName("guided-transfer-panel");
  buildLayout();
  connectControls();
  refresh();
  incoming();
}

ProductionTransferPanel::~ProductionTransferPanel() {
  // The application object outlives the panel. Cutting the connection here, while the members
  // still exist, keeps a late state change from reaching a panel that is half destroyed.
  disconnect(qGuiApp, nullptr, this, nullptr);
}

void ProductionTransferPanel::buildLayout() {
  auto& ui = *ui_;
  QVBoxLayout* column = stack(this, 12);
  column->addWidget(makeDivider(this));
  column->addWidget(makeHeading("Review an order from the website", this));
  column->addWidget(makeText(kInstructions, this));
  ui.open =
      makeButton("transfer-open", "Open order request from website", ButtonStyle::primary, this);
  column->addWidget(ui.open);
  ui.unlockHint = makeText(kUnlockFirst, this);
  ui.unlockHint->setObjectName("transfer-unlock-hint");
  column->addWidget(ui.unlockHint);
  ui.review = makeButton("transfer-review", "Review imported order", ButtonStyle::primary, this);
  column->addWidget(ui.review);
  ui.status = new ProductionStatusLine("transfer-status", this);
  column->addWidget(ui.status);
  // This call creates ui.block, so it has to come before the block is added to the column;
  // buildReturnButtons() and ui.returnRow work the same way.
  buildReviewBlock();
  column->addWidget(ui.block);
  buildReturnButtons();
  column->addWidget(ui.returnRow);
}

void ProductionTransferPanel::buildReviewBlock() {
  auto& ui = *ui_;
  ui.block = new QWidget(this);
  ui.block->setObjectName("transfer-review-block");
  QVBoxLayout* box = stack(ui.block, 10);
  ui.code = new ProductionSelectableText("transfer-code", ui.block);
  QFont codeFont = monospaceFont();
  codeFont.setPointSizeF(codeFont.pointSizeF() * 1.3);
  codeFont.setBold(true);
  ui.code->setFont(codeFont);
  box->addWidget(ui.code);
  ui.codeMatches =
      new QCheckBox("This code matches the code on my signed-in order page.", ui.block);
  ui.codeMatches->setObjectName("transfer-code-matches");
  box->addWidget(ui.codeMatches);
  // The heading stays empty until showReview() fills in the action of the request at hand.
  ui.action = makeHeading({}, ui.block);
  ui.action->setObjectName("transfer-action");
  box->addWidget(ui.action);
  ui.title = reviewLine("transfer-title", ui.block);
  ui.title->setStyleSheet(QStringLiteral("font-weight: 600;"));
  ui.order = reviewLine("transfer-order", ui.block);
  ui.role = reviewLine("transfer-role", ui.block);
  ui.origin = reviewLine("transfer-origin", ui.block);
  ui.origin->setFont(monospaceFont());
  ui.terms = reviewLine("transfer-terms", ui.block);
  for (QWidget* line : {ui.title, ui.order, ui.role, ui.origin, ui.terms}) box->addWidget(line);
  buildWithdrawalLines(ui.block);
  box->addWidget(ui.withdrawal);
  buildAmountLines(ui.block);
  box->addWidget(ui.amounts);
  ui.notice = reviewLine("transfer-notice", ui.block);
  box->addWidget(ui.notice);
  ui.details = new ProductionExpandableSection("Technical details", {}, ui.block);
  ui.details->setObjectName("transfer-details");
  ui.requestJson = new ProductionSelectableText("transfer-request-json", ui.details);
  ui.details->contentLayout()->addWidget(ui.requestJson);
  box->addWidget(ui.details);
  ui.confirm = new QCheckBox(
      "I checked the order, terms, recipients and amounts and approve this action.", ui.block);
  ui.confirm->setObjectName("transfer-confirm");
  box->addWidget(ui.confirm);
  // The button has no text yet. showReview() gives it the same action text as the heading, so the
  // user reads on the button what a click approves.
  ui.act = makeButton("transfer-approve", {}, ButtonStyle::primary, ui.block);
  box->addWidget(ui.act);
}

void ProductionTransferPanel::buildWithdrawalLines(QWidget* block) {
  auto& ui = *ui_;
  ui.withdrawal = new QWidget(block);
  ui.withdrawal->setObjectName("transfer-withdrawal");
  QVBoxLayout* box = stack(ui.withdrawal, 10);
  ui.receiveAddress = reviewLine("transfer-receive-address", ui.withdrawal);
  ui.receiveAddress->setFont(monospaceFont());
  ui.receiveAmount = reviewLine("transfer-receive-amount", ui.withdrawal);
  ui.withdrawalFee = reviewLine("transfer-withdrawal-fee", ui.withdrawal);
  ui.feeShare = reviewLine("transfer-fee-share", ui.withdrawal);
  ui.feeWarning = new ProductionStatusLine("transfer-fee-warning", ui.withdrawal);
  // This text is the same for each withdrawal, so the label needs no entry in Controls.
  QLabel* compare = makeText(kCompareAddress, ui.withdrawal);
  compare->setObjectName("transfer-compare-address");
  // The website alone chose this address, and the signature needs no second signer: the user
  // pastes the address from the wallet and only the exact same text lets the approval go ahead.
  ui.walletAddress = new ProductionTextField("transfer-wallet-address",
                                             "Paste the receive address from your ZEL wallet", 1,
                                             128, ProductionTextField::Kind::plain, ui.withdrawal);
  // The list type is spelled out because the elements are pointers to different widget classes,
  // from which the compiler cannot deduce one common type.
  for (QWidget* line :
       std::initializer_list<QWidget*>{ui.receiveAddress, ui.receiveAmount, ui.withdrawalFee,
                                       ui.feeShare, ui.feeWarning, compare, ui.walletAddress}) {
    box->addWidget(line);
  }
}

void ProductionTransferPanel::buildAmountLines(QWidget* block) {
  auto& ui = *ui_;
  ui.amounts = new QWidget(block);
  ui.amounts->setObjectName("transfer-amounts");
  QVBoxLayout* box = stack(ui.amounts, 10);
  ui.price = reviewLine("transfer-item-price", ui.amounts);
  ui.reserve = reviewLine("transfer-fee-reserve", ui.amounts);
  ui.deposit = reviewLine("transfer-deposit", ui.amounts);
  ui.outcome = new QWidget(ui.amounts);
  ui.outcome->setObjectName("transfer-outcome");
  QVBoxLayout* outcome = stack(ui.outcome, 10);
  ui.outcomeLine = reviewLine("transfer-outcome-line", ui.outcome);
  ui.reason = reviewLine("transfer-reason", ui.outcome);
  ui.networkFee = reviewLine("transfer-network-fee", ui.outcome);
  ui.outputs = new QWidget(ui.outcome);
  ui.outputs->setObjectName("transfer-outputs");
  // Only the layout is made here. showReview() adds one row per output through
  // ui.outputs->layout(), so the widget must have one by then.
  stack(ui.outputs, 6);
  for (QWidget* line :
       std::initializer_list<QWidget*>{ui.outcomeLine, ui.reason, ui.networkFee, ui.outputs}) {
    outcome->addWidget(line);
  }
  for (QWidget* line :
       std::initializer_list<QWidget*>{ui.price, ui.reserve, ui.deposit, ui.outcome}) {
    box->addWidget(line);
  }
}

void ProductionTransferPanel::buildReturnButtons() {
  auto& ui = *ui_;
  ui.returnRow = new QWidget(this);
  ui.returnRow->setObjectName("transfer-return-row");
  auto* row = new QHBoxLayout(ui.returnRow);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(12);
  ui.returnApproval = makeButton("transfer-return", "Return approval to website",
                                 ButtonStyle::primary, ui.returnRow);
  ui.save = makeButton("transfer-save", "Save approval file instead", ButtonStyle::secondary,
                       ui.returnRow);
  row->addWidget(ui.returnApproval);
  row->addWidget(ui.save);
  row->addStretch(1);
}

void ProductionTransferPanel::connectControls() {
  auto& ui = *ui_;
  connect(ui.open, &QPushButton::clicked, this, [this] { open(); });
  connect(ui.review, &QPushButton::clicked, this, [this] { inspect(); });
  // toggled also fires when code changes the box, not only on a click. refresh() therefore blocks
  // the signals of both check boxes while it sets them.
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

// An unchanged epoch does nothing, so repeated calls do not cost the user a review. A new one
// drops the review and the approval but keeps the imported text, which can be reviewed again after
// unlocking.
void ProductionTransferPanel::setLockEpoch(std::uint64_t epoch) {
  if (epoch == lockEpoch_) return;
  lockEpoch_ = epoch;
  invalidate();
  refresh();
}

void ProductionTransferPanel::setClock(Clock clock) {
  // An empty function brings back the system clock, so clock_ can be called without a check.
  clock_ = clock ? std::move(clock) : Clock(systemNow);
}

// Works out from the members what is visible and enabled. With a file loaded and the identity
// still locked, loaded is true, review and ready() are false: the hint and the review button show,
// and the button is disabled. Once an approval exists, the approve button gives way to the return
// row.
void ProductionTransferPanel::refresh() {
  auto& ui = *ui_;
  const bool loaded = requestText_.has_value();
  const bool review = transfer_.has_value();
  ui.open->setEnabled(!opening_);
  ui.unlockHint->setVisible(loaded && !review && !ready());
  ui.review->setVisible(loaded && !review);
  ui.review->setEnabled(ready());
  ui.status->setStatus(status_, statusTone_);
  ui.block->setVisible(review);
  {
    // Without the blockers setChecked() would run onCodeTicked(), which clears the confirmation
    // and the approval and calls refresh() again from within itself.
    const QSignalBlocker codeBlock(ui.codeMatches);
    const QSignalBlocker confirmBlock(ui.confirm);
    ui.codeMatches->setChecked(codeMatches_);
    ui.confirm->setChecked(confirmed_);
  }
  // The terms can be confirmed only after the code is ticked, which fixes the order of the two
  // checks.
  ui.confirm->setEnabled(codeMatches_);
  // After the approval the pasted address stays as it was when it was compared.
  ui.walletAddress->setEnabled(!approval_);
  ui.act->setVisible(review && !approval_);
  ui.act->setEnabled(actionAllowed());
  ui.returnRow->setVisible(approval_.has_value());
}

// Fills the widgets and leaves the state to inspect(). A group without texts is hidden and not
// emptied, so its labels may still hold the words of an earlier request.
void ProductionTransferPanel::showReview(const TransferReviewTexts& texts) {
  auto& ui = *ui_;
  ui.code->setText(texts.code);
  ui.action->setText(texts.action);
  ui.act->setText(texts.action);
  ui.title->setText(texts.title);
  ui.order->setText(texts.order);
  ui.role->setText(texts.role);
  ui.origin->setText(texts.origin);
  ui.terms->setText(texts.terms);

  ui.withdrawal->setVisible(texts.withdrawal.has_value());
  if (const auto& w = texts.withdrawal) {
    ui.receiveAddress->setText(w->address);
    ui.receiveAmount->setText(w->amount);
    ui.withdrawalFee->setText(w->fee);
    ui.feeShare->setText(w->share.text);
    ui.feeWarning->setStatus(w->share.warning, Tone::refusal);
  }

  ui.amounts->setVisible(texts.amounts.has_value());
  // The number of outputs differs between requests. The rows of the previous review are deleted
  // first, even if this one has no amounts, or they would stay in the list. Qt takes deleted
  // widgets out of the layout by itself.
  qDeleteAll(ui.outputs->findChildren<QLabel*>(Qt::FindDirectChildrenOnly));
  if (const auto& a = texts.amounts) {
    ui.price->setText(a->price);
    ui.reserve->setText(a->reserve);
    ui.deposit->setVisible(a->deposit.has_value());
    ui.deposit->setText(a->deposit.value_or(QString()));
    ui.outcome->setVisible(a->outcome.has_value());
    if (const auto& o = a->outcome) {
      ui.outcomeLine->setText(o->outcome);
      ui.reason->setText(o->reason);
      ui.networkFee->setText(o->fee);
      for (std::size_t i = 0; i < o->outputs.size(); ++i) {
        QLabel* line = reviewLine("", ui.outputs);
        // The position makes the name unique within the list: the second output is
        // transfer-output-1.
        line->setObjectName(QStringLiteral("transfer-output-%1").arg(i));
        line->setText(o->outputs[i]);
        ui.outputs->layout()->addWidget(line);
      }
    }
  }

  ui.notice->setText(texts.notice);
  ui.requestJson->setText(texts.details);
  // Each review starts with the technical details closed, whatever the user did in the last one.
  ui.details->setExpanded(false);
}

// Takes back the review and all that was built on it, but keeps requestText_, so the same file can
// be reviewed again. It does not redraw; its callers follow up with refresh().
void ProductionTransferPanel::invalidate() {
  transfer_.reset();
  destination_.reset();
  codeMatches_ = false;
  confirmed_ = false;
  approval_.reset();
  // Clearing the field would otherwise report a text change and run onAddressChanged() in the
  // middle of the reset.
  const QSignalBlocker block(ui_->walletAddress);
  ui_->walletAddress->clear();
}

void ProductionTransferPanel::open() {
  invalidate();
  // The old request goes before the dialog appears, so cancelling leaves no request loaded rather
  // than the previous one.
  requestText_.reset();
  status_.clear();
  // Keeps the open button disabled until _open() is done, so a second dialog cannot be started
  // from it.
  opening_ = true;
  refresh();
  // Runs on by itself; every step after the dialog checks that the panel still exists.
  _open();
}

// Every awaited task is a named local: GCC 12 destroys some temporaries of a co_await
// full-expression twice.
QCoro::Task<void> ProductionTransferPanel::_open() {
  // The panel may be deleted while the task waits. Until self has been checked after the wait, the
  // code uses locals only, which is why the channel is fetched into a reference beforehand.
  QPointer<ProductionTransferPanel> self(this);
  DesktopPublicFiles& channel = channel_;
  std::optional<std::string> text;
  bool failed = false;
  try {
    QCoro::Task<PublicFileResult> call = channel.invokeMethod("open");
    PublicFileResult result = co_await call;
    // The result has three meanings: a string is the content of the chosen file, monostate means
    // that none was chosen, and any other type counts as a failure.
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
    // Without a chosen file text is empty, so requestText_ stays empty too and the status says
    // that no file was opened.
    requestText_ = std::move(text);
    setStatus(requestText_ ? kTransferLoaded : kTransferNoFile, Tone::neutral);
  }
  refresh();
}

// Runs when the panel is built and each time the application becomes active, to pick up a request
// that was handed over in the meantime.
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
  // If nothing came in, a review in progress must stay untouched, so the task ends before
  // invalidate().
  if (!self || !text) co_return;
  // The review belongs to the old text. Keeping it would show one request while requestText_ holds
  // another.
  invalidate();
  requestText_ = std::move(text);
  setStatus(kTransferReceived, Tone::neutral);
  refresh();
}

// Clears the old review and hides its block first, so a failure cannot leave earlier terms on
// screen. The texts are filled in while the block is hidden and appear with the last refresh().
void ProductionTransferPanel::inspect() {
  invalidate();
  refresh();
  try {
    // Thrown into the catch below, so that each reason for a refusal ends in the same status and
    // the same empty state.
    if (!ready() || !requestText_) throw StateFailure("Recovery required");
    ProductionTransfer transfer = ProductionTransfer::parse(*requestText_, session_, clock_());
    if (!switchedOn(transfer.kind())) throw StateFailure("Feature disabled");
    const TransferReviewTexts texts = describeTransfer(transfer, session_.settings());
    showReview(texts);
    // The transfer is moved only after its texts have been made from it. From here on transfer_ is
    // what approve() signs, not the imported text.
    transfer_.emplace(std::move(transfer));
    // Other kinds leave destination_ empty, and addressMatches() then asks for no pasted address.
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
    // The button may have been enabled while the session was still unlocked, so the ticks, the
    // address and the session are checked again at the click.
    if (!transfer_ || !actionAllowed() || !ready()) throw StateFailure("Review required");
    // The transfer checks the whole request again with this time before the session signs.
    const Json approval = transfer_->approve(session_, clock_());
    // Kept as text, so that saving writes exactly this text and returning it builds on the same
    // one.
    approval_ = compactText(approval);
    confirmed_ = false;
    setStatus(kTransferApproved, Tone::success);
  } catch (...) {
    // A failed approval costs the whole review: both ticks and the pasted address are gone, and
    // the user starts again from the imported file.
    invalidate();
    setStatus(kTransferApprovalStopped, Tone::refusal);
  }
  refresh();
}

void ProductionTransferPanel::returnApproval() {
  if (!approval_ || !transfer_) return;
  std::string envelope;
  try {
    Json object = Json::object();
    object["schema"] = kReturnSchema;
    // Parsed again so that the approval sits in the envelope as a JSON object and not as a quoted
    // string.
    object["result"] = parseJson(*approval_);
    // The member is written with an explicit null, so it is present in the envelope without a
    // value.
    object["sellerId"] = nullptr;
    envelope = compactText(object);
  } catch (...) {
    setStatus(kTransferReturnFailed, Tone::refusal);
    refresh();
    return;
  }
  _return(std::move(envelope));
}

// The envelope is taken by value because the coroutine outlives the call in returnApproval(); a
// reference to the caller's local string would dangle after the first wait.
QCoro::Task<void> ProductionTransferPanel::_return(std::string envelope) {
  QPointer<ProductionTransferPanel> self(this);
  DesktopPublicFiles& channel = channel_;
  bool failed = false;
  try {
    PublicFileArguments arguments{{{"content", std::move(envelope)}}};
    QCoro::Task<PublicFileResult> call =
        channel.invokeMethod("returnApproval", std::move(arguments));
    // The result is not looked at: only an exception counts as a failure here.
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
  // Passes a copy, so approval_ is still there to be saved again or returned to the website.
  _save(*approval_);
}

QCoro::Task<void> ProductionTransferPanel::_save(std::string approval) {
  QPointer<ProductionTransferPanel> self(this);
  DesktopPublicFiles& channel = channel_;
  // Empty means that saving failed, true that the file was written, and false that the user
  // cancelled. A result of another type leaves it empty and so counts as failed.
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

// Any change of the code tick takes back the confirmation and a finished approval, since both rest
// on the code having been compared. Unticking after an approval therefore brings back the approve
// button, disabled.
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
  // An empty field is no reason for a warning, as the user has not pasted anything yet. The
  // approve button stays disabled all the same, because addressMatches() compares the text itself.
  if (pasted.isEmpty() || pasted == *destination_) {
    setStatus(reviewPassedStatus(), Tone::neutral);
  } else {
    setStatus(kTransferAddressDiffers, Tone::refusal);
  }
  refresh();
}

void ProductionTransferPanel::onApplicationState(Qt::ApplicationState state) {
  // Every other state, even a mere loss of focus, falls through and discards the review, including
  // an approval not yet saved. The imported text stays.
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
  // Only the host is shown. In an origin that starts with https the separator is found at position
  // 5, so the host starts at 8. Without a separator the whole origin is used.
  const std::size_t scheme = origin.find("://");
  const std::string host = scheme == std::string::npos ? origin : origin.substr(scheme + 3);
  return QStringLiteral("Compare the transfer code with your order on ") +
         QString::fromStdString(host) + QStringLiteral(". Then read the terms and amounts below.");
}

// An unlocked session is not enough: the backup must also have been verified before a request can
// be reviewed or approved.
bool ProductionTransferPanel::ready() const {
  return session_.unlocked() && session_.recoveryVerified();
}

// With no destination there is nothing to compare, so this holds. Otherwise a single extra space
// or a letter in another case is a mismatch.
bool ProductionTransferPanel::addressMatches() const {
  return !destination_ || ui_->walletAddress->text() == *destination_;
}

// Covers what the user did in the panel. Whether the session may sign is a separate question,
// which approve() asks through ready().
bool ProductionTransferPanel::actionAllowed() const {
  return codeMatches_ && confirmed_ && addressMatches();
}

}  // namespace zel
