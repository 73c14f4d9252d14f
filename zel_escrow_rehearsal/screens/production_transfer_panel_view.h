#pragma once
// What the guided transfer section shows: its controls, and the texts of one reviewed request,
// worked out in one go from the reviewed transfer's own accessors (amounts in decimal, which the
// checks accept in that one form only, website texts with hidden characters made visible).
#include <QString>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "zel_escrow_rehearsal/session/production_transfer.h"
#include "zel_escrow_rehearsal/screens/fee_share.h"
#include "zel_escrow_rehearsal/screens/production_widgets.h"

class QCheckBox;
class QLabel;
class QPushButton;
class QVBoxLayout;
class QWidget;

namespace zel {

class ProductionFeedback;

// Everything the review block shows for one transfer, worked out before any of it is shown, so a
// request that cannot be described leaves no half-filled review behind.
struct TransferReviewTexts {
  struct Withdrawal {
    QString destination;  // as received, for the comparison with the pasted address
    QString address;
    QString amount;
    QString fee;
    FeeShare share;
  };
  struct Outcome {
    QString outcome;
    QString reason;
    QString fee;
    std::vector<QString> outputs;
  };
  struct Amounts {
    QString price;
    QString reserve;
    std::optional<QString> deposit;
    // The escrow's address, derived from the checked contract's output script.
    std::optional<QString> escrowAddress;
    std::optional<Outcome> outcome;
  };

  QString code;
  QString action;
  QString title;
  QString order;
  QString role;
  QString origin;
  QString terms;
  std::optional<Withdrawal> withdrawal;
  std::optional<Amounts> amounts;
  QString notice;
  QString details;
};

// Fails as the transfer's accessors do (a type failure for a member that is missing or not a
// text).
TransferReviewTexts describeTransfer(const ProductionTransfer& transfer,
                                     const BuildSettings& settings);

// The section's controls, each built once and never deleted; the panel's refresh() decides what
// shows and what is enabled. Until a request is first reviewed only the controls above the
// review block exist: the block, the return row and its feedback are hidden until then anyway.
struct TransferPanelControls {
  // Builds the controls above the review block as children of the panel. `wire` connects the
  // block's controls once they exist.
  void build(QWidget* panel, std::function<void()> wire);
  // Fills the review block with one transfer's texts, building it on the first call.
  void show(const TransferReviewTexts& texts);
  // Whether the review block, the return row and its feedback exist: every member below
  // `status` is null until then.
  bool built() const noexcept { return block != nullptr; }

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

  QWidget* withdrawal = nullptr;
  QLabel* receiveAddress = nullptr;
  QLabel* receiveAmount = nullptr;
  QLabel* withdrawalFee = nullptr;
  QLabel* feeShare = nullptr;
  ProductionStatusLine* feeWarning = nullptr;
  ProductionTextField* walletAddress = nullptr;
  ProductionStatusLine* addressCheck = nullptr;

  QWidget* amounts = nullptr;
  QLabel* price = nullptr;
  QLabel* reserve = nullptr;
  QLabel* deposit = nullptr;
  QWidget* escrow = nullptr;
  ProductionSelectableText* escrowAddress = nullptr;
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
  // Takes the action button's place once the approval is made.
  ProductionStatusLine* approved = nullptr;

  QWidget* returnRow = nullptr;
  QPushButton* returnApproval = nullptr;
  QPushButton* save = nullptr;
  ProductionFeedback* returnFeedback = nullptr;

 private:
  void buildReview();
  void buildReviewBlock();
  void buildWithdrawalLines(QVBoxLayout* block);
  void buildAmountLines(QVBoxLayout* block);
  void buildReturnButtons();

  QWidget* panel_ = nullptr;
  QVBoxLayout* column_ = nullptr;
  std::function<void()> wire_;
};

}  // namespace zel
