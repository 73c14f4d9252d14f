#include <QLabel>

#include "zel_escrow_desktop/build_profile.h"

namespace zel {

QString profileTitleNote() {
  return QStringLiteral(" — REHEARSAL BUILD, NOT FOR REAL FUNDS");
}

QWidget* makeProfileBanner(QWidget* parent) {
  auto* banner = new QLabel(
      QStringLiteral("REHEARSAL BUILD. It trusts only the rehearsal market, whose private key is "
                     "public, and must not be used with real funds."),
      parent);
  banner->setObjectName("rehearsal-banner");
  banner->setWordWrap(true);
  banner->setTextInteractionFlags(Qt::TextSelectableByMouse);
  // Fixed colours, so the warning reads the same in a light and a dark theme.
  banner->setStyleSheet(
      QStringLiteral("QLabel#rehearsal-banner { background: #ffd54f; color: #1a1a1a; "
                     "font-size: 12pt; font-weight: 700; padding: 10px 24px; }"));
  return banner;
}

}  // namespace zel
