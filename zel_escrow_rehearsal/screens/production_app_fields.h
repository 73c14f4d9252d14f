#pragma once
// The home screen's controls, shared by the file that builds them and the one that drives them.
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QString>
#include <QVBoxLayout>
#include <string>

#include "zel_escrow_desktop/qt_text.h"
#include "zel_escrow_rehearsal/screens/production_app.h"
#include "zel_escrow_rehearsal/screens/production_feedback.h"
#include "zel_escrow_rehearsal/screens/production_widgets.h"

namespace zel {
namespace home {

// "&P" lets Alt+P reach the one passphrase field from anywhere on the screen.
inline const QString kRecoveryPassphrase = QStringLiteral("Recovery &passphrase");
inline const QString kBackupPassphrase =
    QStringLiteral("Backup &passphrase (only for backup operations)");

}  // namespace home

// The controls of the screen, built once; refresh() decides what is shown and enabled. From
// identityArea on they exist once storage has opened.
struct ProductionReviewHome::Fields {
  QLabel* title = nullptr;
  QPushButton* lock = nullptr;
  QScrollArea* scroll = nullptr;
  QWidget* column = nullptr;
  QVBoxLayout* columnLayout = nullptr;
  QProgressBar* progress = nullptr;
  ProductionStatusLine* status = nullptr;
  QPushButton* open = nullptr;
  ProductionFeedback* openFeedback = nullptr;
  QWidget* identityArea = nullptr;
  QVBoxLayout* areaLayout = nullptr;
  QLabel* identityStatus = nullptr;
  QWidget* credentials = nullptr;
  QVBoxLayout* credentialsLayout = nullptr;
  QLabel* guidance = nullptr;
  ProductionTextField* password = nullptr;
  ProductionTextField* repeat = nullptr;
  QPushButton* create = nullptr;
  ProductionFeedback* createFeedback = nullptr;
  QLabel* unlockHint = nullptr;
  QPushButton* unlock = nullptr;
  ProductionFeedback* unlockFeedback = nullptr;
  ProductionExpandableSection* recovery = nullptr;
  QLabel* recoveryHint = nullptr;
  QPushButton* exportBackup = nullptr;
  ProductionFeedback* exportFeedback = nullptr;
  QLabel* backupHeading = nullptr;
  ProductionSelectableText* shownBackup = nullptr;
  QPushButton* copyBackup = nullptr;
  ProductionCopyRow* copyBackupRow = nullptr;
  ProductionTextField* backup = nullptr;
  QPushButton* recover = nullptr;
  ProductionFeedback* recoverFeedback = nullptr;
  QPushButton* enrollment = nullptr;
  ProductionFeedback* enrollmentFeedback = nullptr;
  ProductionExpandableSection* advanced = nullptr;
  // The public result with its copy button, placed under the button that made it.
  QWidget* resultBox = nullptr;
  ProductionSelectableText* publicResult = nullptr;
  QPushButton* copyPublic = nullptr;
  ProductionCopyRow* copyPublicRow = nullptr;
  ProductionExpandableSection* publicIdentity = nullptr;
  ProductionSelectableText* publicKey = nullptr;
  ProductionExpandableSection* withdraw = nullptr;
};

}  // namespace zel
