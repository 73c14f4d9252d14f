#pragma once
// The system clipboard as the signer uses it. Public results go on it as plain text. The
// encrypted backup is marked so clipboard managers, clipboard history and cloud sync leave it
// alone, and it is taken off the clipboard again after a while if it is still there.
#include <QString>
#include <chrono>

namespace zel {

inline constexpr std::chrono::milliseconds kBackupClipboardLifetime{60000};

void copyPublicText(const QString& text);
// Replaces a backup copied earlier whose time has not run out; the new copy gets the whole
// lifetime. Whatever else is on the clipboard when the time runs out stays.
void copySensitiveText(const QString& text,
                       std::chrono::milliseconds lifetime = kBackupClipboardLifetime);

}  // namespace zel
