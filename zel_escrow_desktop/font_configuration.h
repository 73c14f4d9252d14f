#pragma once
// The desktop's font configuration, loaded ahead of Qt's first font lookup.

namespace zel {

// Loads the platform's font configuration, where it has one Qt reads (fontconfig's files on
// Linux). Safe on any thread, before the QApplication exists; Qt then finds it loaded. Nothing
// on Windows, whose font list Qt asks the system for.
void loadFontConfiguration() noexcept;

}  // namespace zel
