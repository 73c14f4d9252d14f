/*
 * Turns one transfer into display texts and puts them into the widgets of the panel's review
 * section. Data goes one way: describeTransfer() reads the transfer and the build settings into a
 * TransferReviewTexts value, and show() copies that value into the controls. Building has two
 * stages: build() makes the top of the panel and must run first, because it stores the panel, its
 * column and the wiring callback that the first show() uses to make the rest. The kind of transfer
 * decides which optional groups hold a value; a group without one is hidden, not removed, so the
 * same widgets serve the next transfer.
 */
#include "zel_escrow_rehearsal/screens/production_transfer_panel_view.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <cstdint>
#include <utility>

#include "zel_escrow_rehearsal/documents/coin_amount.h"
#include "zel_escrow_rehearsal/documents/production_contract.h"
#include "zel_escrow_rehearsal/screens/production_feedback.h"
#include "zel_escrow_rehearsal/screens/production_transfer_panel.h"
#include "zel_escrow_desktop/qt_text.h"
#include "zel_escrow_rehearsal/screens/visible_escapes.h"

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
    "withdrawal; this signer has not verified live confirmations.";
// The new layout is installed on the widget, which then owns it. With zero margins, nested groups
// line up with the edge of the box around them unless a caller sets an indent.
QVBoxLayout* stack(QWidget* widget, int spacing) {
  auto* layout = new QVBoxLayout(widget);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(spacing);
  return layout;
}

// Keys the widget (unless no key is given) and adds it to the box, whose widget becomes its
// parent.
template <typename W>
W* placed(QVBoxLayout* box, W* widget, const char* key) {
  // A null key keeps the name the widget already has. Callers pass null for groups named by
  // addGroup() and for fields named in their constructor, which an unconditional call would
  // overwrite.
  if (key != nullptr) widget->setObjectName(key);
  box->addWidget(widget);
  return widget;
}

// A keyed group of lines stacked in `box`.
QWidget* addGroup(QWidget* group, const char* key, QVBoxLayout*& box, int spacing = 10) {
  group->setObjectName(key);
  // `box` is an output: whatever it pointed to is replaced by the group's own layout, so lines for
  // the group must be added after this call.
  box = stack(group, spacing);
  return group;
}

// A line of the review: plain text the user can select.
QLabel* addLine(QVBoxLayout* box, const char* key) {
  QLabel* label = placed(box, makeText({}), key);
  label->setTextInteractionFlags(Qt::TextSelectableByMouse);
  return label;
}

// Converts first and then makes hidden characters visible, so the result can differ from the
// received text. Use it for display, not for comparing.
QString shown(const std::string& text) {
  return visibleText(qtText(text));
}

// "255000 sats (0.00255 ZEL)": the amount with its coin value.
QString amount(std::uint64_t sats) {
  return qtText(satsText(sats));
}

QString satsLine(const char* label, std::uint64_t sats) {
  return qtText(label) + amount(sats);
}

TransferReviewTexts::Withdrawal withdrawalLines(const TransferWithdrawal& w) {
  TransferReviewTexts::Withdrawal lines;
  // Kept without the visible-character step that the address line below goes through. Comparing a
  // pasted address with that line would fail on its label alone.
  lines.destination = qtText(w.destination);
  lines.address = QStringLiteral("Receive address: ") + shown(w.destination);
  lines.amount = satsLine("Receive amount: ", w.receive);
  lines.fee = satsLine("Network fee: ", w.fee);
  lines.share = withdrawalFeeShare(w.receive, w.fee);
  return lines;
}

TransferReviewTexts::Outcome outcomeLines(const TransferPayout& payout) {
  TransferReviewTexts::Outcome lines;
  lines.outcome = QStringLiteral("Outcome: ") + shown(payout.scenario);
  lines.reason = shown(payout.reason);
  lines.fee = satsLine("Network fee: ", payout.networkFee);
  for (const TransferPayout::Output& output : payout.outputs) {
    // A role of "buyer" with 255000 sats reads "buyer receives 255000 sats (0.00255 ZEL) to the
    // agreed signer identity."
    lines.outputs.push_back(shown(output.role) + QStringLiteral(" receives ") +
                            amount(output.sats) +
                            QStringLiteral(" to the agreed signer identity."));
  }
  return lines;
}

// Price and reserve are filled for whatever kind comes in. Contract and funding add the deposit
// and escrow address, spend and resolution add the outcome, and what stays unset is hidden by
// show().
TransferReviewTexts::Amounts amountLines(const ProductionTransfer& transfer) {
  const TransferAmounts amounts = transfer.amounts();
  TransferReviewTexts::Amounts lines;
  lines.price = satsLine("Item price: ", amounts.price);
  lines.reserve = satsLine("Buyer fee reserve: ", amounts.feeReserve);
  switch (transfer.transferKind()) {
    case TransferKind::contract:
    case TransferKind::funding:
      lines.deposit = satsLine("Exact deposit: ", amounts.deposit);
      lines.escrowAddress =
          qtText(ProductionContractReview::escrowAddress(transfer.contract()));
      break;
    case TransferKind::spend:
    case TransferKind::resolution:
      lines.outcome = outcomeLines(transfer.payout());
      break;
    // describeTransfer() does not call this for these two kinds. They are listed, with no default
    // case, so that a compiler that checks enum switches can point out a kind added later.
    case TransferKind::connect:
    case TransferKind::withdrawal:
      break;
  }
  return lines;
}

QString noticeOf(TransferKind kind) {
  switch (kind) {
    case TransferKind::withdrawal:
      return QStringLiteral(
          "This signature authorizes this exact withdrawal to the displayed wallet address.");
    case TransferKind::spend:
      return QStringLiteral(
          "Your signature can spend funds when combined with the other required signer.");
    case TransferKind::funding:
      return QStringLiteral(
          "This authorizes the deposit terms and permanent monitoring. It does not send "
          "payment.");
    // These kinds leave the switch and get the notice below. A resolution shows the same outcome
    // lines as a spend, but its notice says that no payment is signed, so the two must not share a
    // case here.
    case TransferKind::connect:
    case TransferKind::contract:
    case TransferKind::resolution:
      break;
  }
  return QStringLiteral("This approval does not sign or send a payment.");
}

}  // namespace

TransferReviewTexts describeTransfer(const ProductionTransfer& transfer,
                                     const BuildSettings& settings) {
  TransferReviewTexts texts;
  // The code, action and role are converted as they are, while the title, order id and terms also
  // go through shown() so that hidden characters in them can be seen.
  texts.code = QStringLiteral("Transfer code: ") + qtText(transfer.code());
  texts.action = qtText(transfer.action());
  texts.title = shown(transfer.title());
  texts.order = QStringLiteral("Order: ") + shown(transfer.orderId());
  texts.role = QStringLiteral("My role: ") + qtText(settings.role);
  texts.origin = qtText(settings.marketOrigin);
  texts.terms = shown(transfer.terms());
  const TransferKind kind = transfer.transferKind();
  // At most one of the two optional groups is set: a withdrawal fills its own lines, a connect
  // fills neither, and the other kinds fill the amounts.
  switch (kind) {
    case TransferKind::withdrawal:
      texts.withdrawal = withdrawalLines(transfer.withdrawal());
      break;
    case TransferKind::connect:
      break;
    case TransferKind::contract:
    case TransferKind::funding:
    case TransferKind::resolution:
    case TransferKind::spend:
      texts.amounts = amountLines(transfer);
      break;
  }
  texts.notice = noticeOf(kind);
  texts.details = visibleJson(transfer.requestJson());
  return texts;
}

void TransferPanelControls::build(QWidget* panel, std::function<void()> wire) {
  auto& ui = *this;
  panel_ = panel;
  // Kept until the first show(), because the controls it connects do not exist yet.
  wire_ = std::move(wire);
  QVBoxLayout* column = stack(panel, 12);
  // Kept so that buildReview() can append to the same column later; what it adds then lands below
  // the status line.
  column_ = column;
  column->addWidget(makeDivider(panel));
  column->addWidget(makeHeading("Review an order from the website", panel));
  column->addWidget(makeText(kInstructions, panel));
  ui.open =
      makeButton("transfer-open", "&Open order request from website", ButtonStyle::primary, panel);
  ui.open->setToolTip(QStringLiteral("Open order request from website (Ctrl+O)"));
  column->addWidget(ui.open);
  ui.unlockHint = makeText(kUnlockFirst, panel);
  ui.unlockHint->setObjectName("transfer-unlock-hint");
  column->addWidget(ui.unlockHint);
  ui.review = makeButton("transfer-review", "Review &imported order", ButtonStyle::primary, panel);
  column->addWidget(ui.review);
  ui.status = new ProductionStatusLine("transfer-status", panel);
  column->addWidget(ui.status);
}

// Everything under the status line, once: the block is only ever hidden afterwards (a control
// whose click drops the review must outlive it).
void TransferPanelControls::buildReview() {
  auto& ui = *this;
  // Sets `block`, so built() is true from here on, although the return row and its feedback are
  // still null until the lines below have run.
  buildReviewBlock();
  column_->addWidget(ui.block);
  buildReturnButtons();
  column_->addWidget(ui.returnRow);
  ui.returnFeedback = new ProductionFeedback("transfer-return-feedback", panel_);
  column_->addWidget(ui.returnFeedback);
  // Made after the rest of the window: Tab goes from the review button down through them.
  chainTabStops(chainTabStops(ui.review, ui.block), ui.returnRow);
  // Runs last, when all the controls it may connect exist. The exchange empties the member before
  // the call, so the callback runs once and its captures are released afterwards. build() must
  // have been given a callable, since calling an empty std::function throws.
  std::exchange(wire_, nullptr)();
}

void TransferPanelControls::buildReviewBlock() {
  auto& ui = *this;
  QVBoxLayout* box = nullptr;
  ui.block = addGroup(new QWidget(panel_), "transfer-review-block", box);
  ui.code = placed(box, new ProductionSelectableText({}, ui.block), "transfer-code");
  ui.code->setAccessibleName(QStringLiteral("Transfer code"));
  QFont codeFont = monospaceFont();
  // Scales the system's fixed font, so a 10 point font gives a 13 point code.
  codeFont.setPointSizeF(codeFont.pointSizeF() * 1.3);
  codeFont.setBold(true);
  ui.code->setFont(codeFont);
  ui.codeMatches =
      placed(box, new QCheckBox("This code matches the code on my signed-in order page.", ui.block),
             "transfer-code-matches");
  ui.action = placed(box, makeHeading({}, ui.block), "transfer-action");
  ui.title = addLine(box, "transfer-title");
  ui.title->setStyleSheet(QStringLiteral("font-weight: 600;"));
  ui.order = addLine(box, "transfer-order");
  ui.role = addLine(box, "transfer-role");
  ui.origin = addLine(box, "transfer-origin");
  ui.origin->setFont(monospaceFont());
  ui.terms = addLine(box, "transfer-terms");
  buildWithdrawalLines(box);
  buildAmountLines(box);
  // Boxed like a status line, so the weight of the signature stands apart from the terms.
  ui.notice = addLine(box, "transfer-notice");
  // The style sheet's QLabel[tone] rules match on this property and give the line its padding,
  // background and left border.
  ui.notice->setProperty("tone", "neutral");
  ui.details = placed(box, new ProductionExpandableSection("Technical details", {}, ui.block),
                      "transfer-details");
  ui.requestJson = new ProductionSelectableText("transfer-request-json", ui.details);
  ui.requestJson->setAccessibleName(QStringLiteral("Request as received"));
  ui.details->contentLayout()->addWidget(ui.requestJson);
  ui.confirm = placed(
      box,
      new QCheckBox("I checked the order, terms, recipients and amounts and approve this action.",
                    ui.block),
      "transfer-confirm");
  // Made without text or key: placed() names it, and show() labels it with the transfer's action,
  // the same words as the heading above.
  ui.act = placed(box, makeButton({}, {}, ButtonStyle::primary, ui.block), "transfer-approve");
  ui.approved = placed(box, new ProductionStatusLine, "transfer-approved");
  // Above the return buttons, it says the approval where the user acted: the section's status
  // line need not say it again at the top.
  ui.approved->markAsOutcome(qtText(kTransferApproved));
}

void TransferPanelControls::buildWithdrawalLines(QVBoxLayout* block) {
  auto& ui = *this;
  QVBoxLayout* box = nullptr;
  // The group is made without a parent, and adding it to the block's layout gives it one. Hiding
  // this one widget hides all the withdrawal lines together.
  ui.withdrawal = placed(block, addGroup(new QWidget, "transfer-withdrawal", box), nullptr);
  ui.receiveAddress = addLine(box, "transfer-receive-address");
  ui.receiveAddress->setFont(monospaceFont());
  ui.receiveAmount = addLine(box, "transfer-receive-amount");
  ui.withdrawalFee = addLine(box, "transfer-withdrawal-fee");
  ui.feeShare = addLine(box, "transfer-fee-share");
  ui.feeWarning = placed(box, new ProductionStatusLine, "transfer-fee-warning");
  addLine(box, "transfer-compare-address")->setText(kCompareAddress);
  // The website alone chose this address, and the signature needs no second signer: the user
  // pastes the address from the wallet and only the exact same text lets the approval go ahead.
  ui.walletAddress = placed(box,
                            new ProductionTextField("transfer-wallet-address",
                                                    "Paste the receive address from your ZEL "
                                                    "wallet",
                                                    1, 128),
                            nullptr);
  // One line makes the editor a QLineEdit, which stops at 128 characters and, unlike the
  // multi-line editor, does not get the fixed-width font by itself. With it, the pasted text has
  // the same letter shapes as the receive address above.
  ui.walletAddress->editor()->setFont(monospaceFont());
  ui.addressCheck = placed(box, new ProductionStatusLine, "transfer-address-check");
  // Beside the field it checks, so the section's status line need not say it again.
  ui.addressCheck->markAsOutcome();
}

void TransferPanelControls::buildAmountLines(QVBoxLayout* block) {
  auto& ui = *this;
  QVBoxLayout* box = nullptr;
  ui.amounts = placed(block, addGroup(new QWidget, "transfer-amounts", box), nullptr);
  ui.price = addLine(box, "transfer-item-price");
  ui.reserve = addLine(box, "transfer-fee-reserve");
  ui.deposit = addLine(box, "transfer-deposit");
  // Returns the box around the caption, address and note, and hands back the address widget
  // through the reference. show() hides the box, so the caption and note do not stay behind
  // without an address.
  ui.escrow = placed(box, makeEscrowAddress("transfer-escrow-address", ui.escrowAddress), nullptr);
  QVBoxLayout* outcome = nullptr;
  ui.outcome = placed(box, addGroup(new QWidget, "transfer-outcome", outcome), nullptr);
  ui.outcomeLine = addLine(outcome, "transfer-outcome-line");
  ui.reason = addLine(outcome, "transfer-reason");
  ui.networkFee = addLine(outcome, "transfer-network-fee");
  QVBoxLayout* outputs = nullptr;
  // Starts empty, since the number of outputs differs between transfers; show() fills it anew on
  // each call.
  ui.outputs = placed(outcome, addGroup(new QWidget, "transfer-outputs", outputs, 6), nullptr);
  outputs->setContentsMargins(12, 0, 0, 0);
}

void TransferPanelControls::buildReturnButtons() {
  auto& ui = *this;
  ui.returnRow = new QWidget(panel_);
  ui.returnRow->setObjectName("transfer-return-row");
  auto* row = new QHBoxLayout(ui.returnRow);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(12);
  ui.returnApproval = makeButton("transfer-return", "&Return approval to website",
                                 ButtonStyle::primary, ui.returnRow);
  ui.save = makeButton("transfer-save", "&Save approval file instead", ButtonStyle::secondary,
                       ui.returnRow);
  row->addWidget(ui.returnApproval);
  row->addWidget(ui.save);
  // Takes up the spare width, so both buttons stay together at the left.
  row->addStretch(1);
}

// Sets texts, group visibility and the details section's state. It does not itself reset the
// checkboxes, the pasted wallet address or the approval line, so a caller showing another transfer
// must deal with those.
void TransferPanelControls::show(const TransferReviewTexts& texts) {
  auto& ui = *this;
  if (!built()) buildReview();
  ui.code->setText(texts.code);
  ui.action->setText(texts.action);
  ui.act->setText(texts.action);
  ui.title->setText(texts.title);
  ui.order->setText(texts.order);
  ui.role->setText(texts.role);
  ui.origin->setText(texts.origin);
  ui.terms->setText(texts.terms);

  // The labels of a hidden group keep their old texts, so this visibility call is what keeps an
  // earlier withdrawal off the screen.
  ui.withdrawal->setVisible(texts.withdrawal.has_value());
  if (const auto& w = texts.withdrawal) {
    ui.receiveAddress->setText(w->address);
    ui.receiveAmount->setText(w->amount);
    ui.withdrawalFee->setText(w->fee);
    ui.feeShare->setText(w->share.text);
    // An empty warning hides the line, because a status line without text is not shown.
    ui.feeWarning->setStatus(w->share.warning, ProductionStatusLine::Tone::refusal);
  }

  ui.amounts->setVisible(texts.amounts.has_value());
  // Runs even when the new transfer has no amounts. Deleting a label also takes it out of the
  // layout; without this, two outputs shown after three would give five lines. The deletion is
  // immediate, so no pointer to an output label may be kept between calls.
  qDeleteAll(ui.outputs->findChildren<QLabel*>(Qt::FindDirectChildrenOnly));
  if (const auto& a = texts.amounts) {
    ui.price->setText(a->price);
    ui.reserve->setText(a->reserve);
    ui.deposit->setVisible(a->deposit.has_value());
    // An absent value also clears the text, so the deposit and address of an earlier contract do
    // not linger in the hidden widgets.
    ui.deposit->setText(a->deposit.value_or(QString()));
    ui.escrow->setVisible(a->escrowAddress.has_value());
    ui.escrowAddress->setText(a->escrowAddress.value_or(QString()));
    ui.outcome->setVisible(a->outcome.has_value());
    if (const auto& o = a->outcome) {
      ui.outcomeLine->setText(o->outcome);
      ui.reason->setText(o->reason);
      ui.networkFee->setText(o->fee);
      for (std::size_t i = 0; i < o->outputs.size(); ++i) {
        // The cast relies on addGroup() having given this widget a QVBoxLayout. The null key skips
        // naming here because the name needs the index: the first two lines become
        // transfer-output-0 and transfer-output-1.
        QLabel* line = addLine(static_cast<QVBoxLayout*>(ui.outputs->layout()), nullptr);
        line->setObjectName(QStringLiteral("transfer-output-%1").arg(i));
        line->setText(o->outputs[i]);
      }
    }
  }

  ui.notice->setText(texts.notice);
  ui.requestJson->setText(texts.details);
  // Closes the section again, so opening the details of one request does not carry over to the
  // next.
  ui.details->setExpanded(false);
}

}  // namespace zel
