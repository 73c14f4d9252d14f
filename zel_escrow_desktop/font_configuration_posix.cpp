#include "zel_escrow_desktop/font_configuration.h"

#include <fontconfig/fontconfig.h>

namespace zel {

void loadFontConfiguration() noexcept {
  // Parses the configuration files and reads the font caches, once per process; a failure
  // leaves Qt to try again itself and report it.
  (void)FcInit();
}

}  // namespace zel
