#pragma once
// The application root, which builds the long-lived objects in their fixed order, and the home
// screen, the signer's only screen.
#include <QCoroTask>
#include <QWidget>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "zel_escrow_rehearsal/screens/production_panel.h"
#include "zel_escrow_rehearsal/screens/production_review_panel.h"
#include "zel_escrow_rehearsal/screens/production_widgets.h"

class QLabel;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace zel {

struct BuildSettings;
class DesktopKeyStore;
class DesktopPublicFiles;
class ProductionFeedback;
class ProductionIdentitySession;
class PublicFilePlatform;

inline constexpr const char* kGeneralFailure =
    "Could not complete this step. Keep your backup and reopen the app before retrying. No "
    "payment was sent.";
inline constexpr const char* kLockedStatus =
    "Locked. Public request fields are kept in memory. Unlock with your passphrase and review "
    "again before approving.";

// The signer's only screen. It drives the identity session, hosts every section and locks the
// session whenever the application leaves the foreground.
class ProductionReviewHome : public QWidget {
  Q_OBJECT
 public:
  ProductionReviewHome(ProductionIdentitySession& session, DesktopPublicFiles& channel,
                       std::string marketPublicKey, QWidget* parent = nullptr);
  ~ProductionReviewHome() override;

  std::uint64_t lockEpoch() const noexcept { return lockEpoch_; }
  bool busy() const noexcept { return busy_; }
  bool opened() const noexcept { return opened_; }
  const QString& status() const noexcept { return status_; }
  // The time the contract review and every hosted section check against; the system clock
  // unless a test sets another (an empty clock sets it back).
  void setClock(Clock clock);

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  enum class Operation { open, create, unlock, recover, exportBackup };
  // Which button made the public result; the result shows under it.
  enum class ResultSource { enrollment, contract };
  struct Fields;

  void buildLayout();
  void buildTitleBar(QVBoxLayout* outer);
  QScrollArea* buildScrollColumn();
  void buildIntroduction(QVBoxLayout* column);
  void buildIdentityArea();
  void buildIdentity(QVBoxLayout* column);
  void buildRecovery(QVBoxLayout* column);
  void buildRecoveryContent(QWidget* content, QVBoxLayout* box);
  void buildManualRequests(QVBoxLayout* column);
  void buildPublicSections(QVBoxLayout* column);
  void buildResultBox();
  ProductionReviewPanel::Host contractHost();
  void connectControls();
  void connectKeyboard();
  void connectPassphraseKeys();
  // Places a section in `box` with the screen's clock and joins it to the others.
  void host(ProductionPanel* panel, QVBoxLayout* box);

  void _run(Operation operation);
  QCoro::Task<void> _perform(Operation operation, std::uint64_t epoch, std::string password,
                             std::string repeat, std::string backup);
  QCoro::Task<void> _apply(Operation operation, std::string password, std::string repeat,
                           std::string backup, std::uint64_t epoch);
  bool _current(std::uint64_t epoch) const { return lockEpoch_ == epoch; }
  void _fail(const QString& text);
  void announce(ProductionFeedback* outcome, const char* text);
  ProductionFeedback* feedbackOf(Operation operation) const;
  // Creating or restoring needs a market this build trusts.
  bool makesIdentity(Operation operation) const;
  void focusNextStep(Operation operation);
  // Enter in a passphrase field runs the step the state calls for.
  void onPassphraseEnter();
  void onRepeatEnter();
  void openRequest();
  // Another section acted: a failure shown here is old news.
  void forgetFailure();
  void sectionActed(ProductionPanel* actor);

  void showEnrollment();
  void _lock();
  void _clear();
  void onApplicationState(Qt::ApplicationState state);
  void setStatus(const QString& text, ProductionStatusLine::Tone tone);
  void refresh();
  void refreshIdentity();
  void refreshPublicKey();
  void placePassphrase();
  void refreshRecovery();
  void refreshRecoveryContent();
  void refreshPublicResult();
  void placeResult();
  void refreshPanels();
  // The sections built so far.
  std::vector<ProductionPanel*> panels() const;

  ProductionIdentitySession& session_;
  DesktopPublicFiles& channel_;
  const std::string marketPublicKey_;
  // False for the default market key of the build files: no identity is made then.
  const bool configured_;
  Clock clock_ = systemNowMs;

  bool busy_ = false;
  bool opened_ = false;
  bool shown_ = false;
  // The storage open of the first show was cut short by a lock; the next resume opens again.
  bool openInterrupted_ = false;
  std::optional<Operation> running_;
  std::uint64_t lockEpoch_ = 0;
  QString status_;
  ProductionStatusLine::Tone statusTone_ = ProductionStatusLine::Tone::neutral;
  QString publicResult_;
  ResultSource resultSource_ = ResultSource::enrollment;
  QString shownBackup_;
  // The (unlocked, verified) pair the recovery section was last started for.
  std::optional<std::pair<bool, bool>> recoveryState_;

  std::unique_ptr<Fields> ui_;
  // The hosted sections; empty positions hold nothing. The contract review reports into this
  // screen's result area and status line.
  ProductionReviewPanel* contractPanel_ = nullptr;
  ProductionPanel* transferPanel_ = nullptr;
  ProductionPanel* fundingPanel_ = nullptr;
  ProductionPanel* spendPanel_ = nullptr;
  ProductionPanel* withdrawalPanel_ = nullptr;
};

// Owns the key store, the session, the files channel and the home screen for the life of the
// process. Construction never touches the disk; it throws when the store or the session refuses
// the environment or the settings, and then nothing is left behind.
class ProductionReviewApp : public QWidget {
  Q_OBJECT
 public:
  explicit ProductionReviewApp(const BuildSettings& settings, QWidget* parent = nullptr);
  // For tests: the dialogs and the browser of the given platform, which must outlive the app.
  ProductionReviewApp(const BuildSettings& settings, PublicFilePlatform& platform,
                      QWidget* parent = nullptr);
  ~ProductionReviewApp() override;

  ProductionReviewHome& home() const noexcept { return *home_; }
  ProductionIdentitySession& session() const noexcept { return *session_; }
  DesktopKeyStore& keyStore() const noexcept { return *store_; }

 private:
  ProductionReviewApp(const BuildSettings& settings, PublicFilePlatform* platform, QWidget* parent);

  std::unique_ptr<DesktopKeyStore> store_;
  std::unique_ptr<ProductionIdentitySession> session_;
  std::unique_ptr<PublicFilePlatform> ownPlatform_;
  std::unique_ptr<DesktopPublicFiles> channel_;
  ProductionReviewHome* home_ = nullptr;
};

}  // namespace zel
