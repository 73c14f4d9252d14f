#include "zel_escrow_desktop/desktop_clipboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QPointer>
#include <QTimer>
#include <optional>

#include "zel_market_escrow_lab/crypto.h"

namespace zel {
namespace {

// Only a hash of the copied backup is kept for the later comparison, never the text itself.
Hash32 hashOf(const QString& text) {
  QByteArray bytes = text.toUtf8();
  const Hash32 hash = sha256(asBytes(std::string_view(bytes.constData(), bytes.size())));
  bytes.fill('\0');
  return hash;
}

struct PendingClear {
  QPointer<QTimer> timer;
  std::optional<Hash32> copied;
};

PendingClear& pending() {
  static PendingClear state;
  return state;
}

void clearIfStillThere() {
  PendingClear& state = pending();
  if (!state.copied) return;
  QClipboard* clipboard = QGuiApplication::clipboard();
  if (hashOf(clipboard->text()) == *state.copied) clipboard->clear();
  state.copied.reset();
}

QTimer& clearTimer() {
  PendingClear& state = pending();
  if (!state.timer) {
    // Owned by the application, so it goes with it; the state above outlives neither.
    state.timer = new QTimer(QCoreApplication::instance());
    state.timer->setSingleShot(true);
    QObject::connect(state.timer, &QTimer::timeout, state.timer, [] { clearIfStillThere(); });
  }
  return *state.timer;
}

}  // namespace

void copyPublicText(const QString& text) {
  QGuiApplication::clipboard()->setText(text);
}

void copySensitiveText(const QString& text, std::chrono::milliseconds lifetime) {
  auto* data = new QMimeData;
  data->setText(text);
  // X11 and Wayland clipboard managers skip content with this hint.
  data->setData(QStringLiteral("x-kde-passwordManagerHint"), QByteArrayLiteral("secret"));
  // Windows: no clipboard history, no cloud sync, no clipboard monitors (DWORD 0 each). Qt
  // registers a format by the whole name it is given when it writes the clipboard, so these are
  // the bare format names: the "application/x-qt-windows-mime;value=" form is only understood
  // when reading and put formats of that long name on the clipboard, which Windows ignores.
  const QByteArray zero(4, '\0');
  for (const char* format : {"CanIncludeInClipboardHistory", "CanUploadToCloudClipboard",
                             "ExcludeClipboardContentFromMonitorProcessing"}) {
    data->setData(QString::fromLatin1(format), zero);
  }
  QGuiApplication::clipboard()->setMimeData(data);
  pending().copied = hashOf(text);
  clearTimer().start(lifetime);
}

}  // namespace zel
