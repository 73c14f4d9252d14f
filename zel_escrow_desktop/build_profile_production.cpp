/*
 * Answers both profile hooks with nothing, so callers must accept a null banner.
 */
#include "zel_escrow_desktop/build_profile.h"

namespace zel {

QString profileTitleNote() {
  return {};
}

QWidget* makeProfileBanner(QWidget*) {
  return nullptr;
}

}  // namespace zel
