#pragma once
// The one conversion between the signer's UTF-8 strings and Qt's UTF-16 strings.
#include <QString>
#include <string>
#include <string_view>

#include "zel_market_escrow_lab/encoding.h"

namespace zel {

// Stored text for the screen, unit for unit as the length limits and the canonical order read
// it. An unpaired surrogate (a website's string cut inside a pair, kept by the JSON reader) stays
// its one unit, which the hidden-character rule then shows as \udc00: QString::fromUtf8 would
// make three U+FFFD of it. Bytes that are not UTF-8 become one U+FFFD each.
inline QString qtText(std::string_view utf8) {
  // Never more UTF-16 units than UTF-8 bytes.
  QString out(static_cast<qsizetype>(utf8.size()), Qt::Uninitialized);
  QChar* at = out.data();
  for (Utf16Units units(utf8); !units.done();) *at++ = QChar(units.next());
  out.truncate(at - out.data());
  return out;
}

// What the user typed or pasted, as UTF-8 (Qt's own conversion; an unpaired unit becomes '?',
// and a pasted document holding one raw is refused by its hash either way).
inline std::string utf8Text(const QString& text) {
  return text.toStdString();
}

}  // namespace zel
