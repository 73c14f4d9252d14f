/*
 * Windows needs no font setup, so loading does nothing here.
 */
#include "zel_escrow_desktop/font_configuration.h"

namespace zel {

void loadFontConfiguration() noexcept {}

}  // namespace zel
