#pragma once
// The guided website transfer section of the home screen: open the request file the order page
// offered, review it once the identity is unlocked and verified, compare the transfer code,
// approve, and hand the approval back through the browser or as a file. The review and the
// approval are thrown away whenever they could have gone stale.
#include <QCoroTask>
#include <QString>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "zel_escrow_rehearsal/session/production_transfer.h"
#include "zel_escrow_rehearsal/screens/production_panel.h"
#include "zel_escrow_rehearsal/screens/production_widgets.h"

namespace zel {

class DesktopPublicFiles;
class ProductionIdentitySession;
struct TransferPanelControls;

inline constexpr const char* kTransferLoaded =
    "Request loaded. Unlock, then review this order. A first-time backup check may be required.";
// The same once the session is ready: nothing is left to unlock or check first.
inline constexpr const char* kTransferLoadedReady = "Request loaded. Review this order.";
// While the open dialog is showing.
inline constexpr const char* kTransferChoosing = "Choose the request file in the file dialog.";
inline constexpr const char* kTransferNoFile = "No file selected.";
inline constexpr const char* kTransferOpenFailed = "Could not open the public request file.";
inline constexpr const char* kTransferReceived =
    "Request received. Unlock, then review this order. A first-time backup check may be "
    "required.";
inline constexpr const char* kTransferReceivedReady = "Request received. Review this order.";
inline constexpr const char* kTransferReviewFailed =
    "Request could not be reviewed. Check the account role, recovery, order and expiry. Return "
    "to your order and open a fresh request if it expired.";
inline constexpr const char* kTransferApproved =
    "Approval created. Press Return approval to website to save it to your order. Nothing was "
    "broadcast.";
inline constexpr const char* kTransferApprovalStopped =
    "Approval stopped. Review the current request again.";
inline constexpr const char* kTransferReturnFailed =
    "Could not open the website. Save the approval file instead.";
inline constexpr const char* kTransferSaved =
    "Return to your order and choose the saved approval file.";
inline constexpr const char* kTransferSaveCancelled =
    "Save cancelled. Review again if the app locked.";
inline constexpr const char* kTransferSaveFailed =
    "Approval could not be saved. Review and approve again if the app locked.";
// The guided withdrawal's own check of the pasted wallet address.
inline constexpr const char* kTransferAddressDiffers =
    "The pasted address differs from the receive address of this request. Do not approve; "
    "compare the whole address with your ZEL wallet.";

class ProductionTransferPanel final : public ProductionPanel {
  Q_OBJECT
 public:
  // The session and the channel must outlive the panel. The transfer request checks against the
  // session's own settings and market key.
  ProductionTransferPanel(ProductionIdentitySession& session, std::uint64_t lockEpoch,
                          DesktopPublicFiles& channel, QWidget* parent = nullptr);
  ~ProductionTransferPanel() override;

  void setLockEpoch(std::uint64_t epoch) override;
  void refresh() override;
  void forgetFailure() override;

  bool opening() const noexcept { return opening_; }
  bool reviewed() const noexcept { return transfer_.has_value(); }
  const std::optional<std::string>& requestText() const noexcept { return requestText_; }
  const std::optional<std::string>& approval() const noexcept { return approval_; }
  // The status line as shown: a loaded request's text follows the session's state.
  QString status() const;

 private:
  using Tone = ProductionStatusLine::Tone;
  // Statuses whose words depend on whether the session is ready.
  enum class Said { other, loaded, received };
  void connectControls();
  // The review block's controls, once its first review has built them.
  void connectReview();

  void invalidate();
  // A lock or a switch away dropped the review: what was said about it no longer holds.
  void dropReview();
  // The status of the state as it stands, without the outcome of any earlier step.
  void restate();
  void open();
  void incoming();
  void inspect();
  void approve();
  void returnApproval();
  void save();
  QCoro::Task<void> _open();
  QCoro::Task<void> _incoming();
  QCoro::Task<void> _return(std::string envelope);
  QCoro::Task<void> _save(std::string approval);

  void onCodeTicked(bool on);
  void onConfirmTicked(bool on);
  void onAddressChanged();
  void onApplicationState(Qt::ApplicationState state);
  void setStatus(const QString& text, Tone tone);
  void say(Said said);
  void focusIfUsable(QWidget* widget) const;
  QString reviewPassedStatus() const;

  bool ready() const;
  bool addressMatches() const;
  bool actionAllowed() const;

  ProductionIdentitySession& session_;
  DesktopPublicFiles& channel_;
  std::uint64_t lockEpoch_;

  std::optional<std::string> requestText_;
  std::optional<ProductionTransfer> transfer_;
  QString status_;
  Tone statusTone_ = Tone::neutral;
  Said said_ = Said::other;
  bool codeMatches_ = false;
  bool confirmed_ = false;
  std::optional<std::string> approval_;
  bool opening_ = false;
  // The receive address of a reviewed withdrawal, which the pasted one must equal.
  std::optional<QString> destination_;

  // The review block exists from the first passing review on. refresh() is the one place that
  // asks; every other path reaches the block only with a review or an approval held.
  std::unique_ptr<TransferPanelControls> ui_;
};

}  // namespace zel
