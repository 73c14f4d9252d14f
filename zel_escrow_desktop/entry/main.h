#pragma once
// The signer's entry: sets up the application, checks the role and hands over to the
// application root.
#include <QWidget>
#include <memory>

#include "zel_escrow_rehearsal/documents/shared_order.h"

namespace zel {

inline constexpr const char* kStorageUnavailableScreen =
    "Local application data folder unavailable. No identity opened.";

// Names the application and fixes its locale; call once after the QApplication exists.
void initialiseSignerApplication();

// The content of the signer's window: the failure screen when the role may not start, a plain
// error screen when the wiring refuses the environment or the settings, otherwise the
// application root. Nothing here reads or writes the data folder. Give the window it goes into
// as `parent`: content moved into a window after it is built is styled all over again.
std::unique_ptr<QWidget> createSignerContent(const BuildSettings& settings,
                                             QWidget* parent = nullptr);

// The launcher's window of 1280 x 720 logical pixels with its content built inside it and laid
// out, ready to be shown.
std::unique_ptr<QWidget> createSignerWindow(const BuildSettings& settings);

// The title of the signer's top-level window, "ZEL Signer " and the role in capitals.
QString signerWindowTitle(const BuildSettings& settings);

// The whole program on a desktop that starts Qt itself: one window of 1280 x 720 logical
// pixels, shown once its content is built. Returns the exit code.
int runSignerWindow(int argc, char** argv);

}  // namespace zel
