#pragma once
// What the build profile adds to the window. A rehearsal build (trusting the rehearsal market,
// whose private key is public) says so in the title and in a banner under the title bar; a
// production build compiles the empty half, so it holds none of the rehearsal texts.
#include <QString>

class QWidget;

namespace zel {

// Appended to the window title; empty in a production build.
QString profileTitleNote();
// The banner under the title bar, owned by parent; none in a production build.
QWidget* makeProfileBanner(QWidget* parent);

}  // namespace zel
