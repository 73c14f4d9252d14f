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
#include "zel_escrow_rehearsal/screens/production_widgets.h"

namespace zel {
namespace home {

inline const QString kRecoveryPassphrase = QStringLiteral("Recovery passphrase");
inline const QString kBackupPassphrase =
    QStringLiteral("Backup passphrase (only for backup operations)");

}  // namespace home

// The controls of the screen, built once; refresh() decides what is shown and enabled.
struct ProductionReviewHome::Fields {
  QLabel* title = nullptr;
  QPushButton* lock = nullptr;
  QScrollArea* scroll = nullptr;
  QWidget* column = nullptr;
  QProgressBar* progress = nullptr;
  ProductionStatusLine* status = nullptr;
  QPushButton* open = nullptr;
  QWidget* identityArea = nullptr;
  QLabel* identityStatus = nullptr;
  QWidget* credentials = nullptr;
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
  ProductionExpandableSection* advanced = nullptr;
  ProductionSelectableText* publicResult = nullptr;
  QPushButton* copyPublic = nullptr;
  ProductionExpandableSection* publicIdentity = nullptr;
  ProductionSelectableText* publicKey = nullptr;
  ProductionExpandableSection* withdraw = nullptr;
};

}  // namespace zel
