/*
 * Rewrites text so that characters which would be invisible or misleading on screen appear as
 * escapes. The three public functions share one pass over the UTF-16 text, which joins surrogate
 * pairs into code points, tests each one, and copies or escapes its units. They differ only in
 * whether line feeds survive and in the input type.
 */
#include "zel_escrow_rehearsal/screens/visible_escapes.h"

#include <QChar>
#include <QStringView>

#include "zel_escrow_desktop/qt_text.h"

namespace zel {
namespace {

// Both ends are included, so a single character has first equal to last.
struct Range {
  char32_t first;
  char32_t last;
};

// Default-ignorable code points: drawn as nothing, whatever their category.
constexpr Range kIgnorable[] = {
    {0x00AD, 0x00AD},   {0x034F, 0x034F},   {0x061C, 0x061C}, {0x115F, 0x1160}, {0x17B4, 0x17B5},
    {0x180B, 0x180F},   {0x200B, 0x200F},   {0x202A, 0x202E}, {0x2060, 0x206F}, {0x3164, 0x3164},
    {0xFE00, 0xFE0F},   {0xFEFF, 0xFEFF},   {0xFFA0, 0xFFA0}, {0xFFF0, 0xFFF8}, {0x1BCA0, 0x1BCA3},
    {0x1D173, 0x1D17A}, {0xE0000, 0xE0FFF},
};

bool hidden(char32_t point) {
  switch (QChar::category(point)) {
    case QChar::Other_Control:
    case QChar::Other_Format:
    case QChar::Other_Surrogate:
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph:
      return true;
    case QChar::Separator_Space:
      return point != U' ';
    default:
      break;
  }
  // Category alone is not enough: U+3164 counts as a letter and U+FE0F as a mark, yet both draw as
  // nothing.
  for (const Range& range : kIgnorable) {
    if (point >= range.first && point <= range.last) return true;
  }
  return false;
}

void appendEscape(QString& out, QChar unit) {
  out += QStringLiteral("\\u%1").arg(unit.unicode(), 4, 16, QLatin1Char('0'));
}

// Each UTF-16 unit of a hidden character as \uXXXX, the form the JSON writer uses.
QString escapeHidden(const QString& text, bool keepLineFeeds) {
  QString out;
  out.reserve(text.size());
  for (qsizetype i = 0; i < text.size(); ++i) {
    const QChar unit = text.at(i);
    // An unpaired surrogate stays a single unit, and its surrogate category then gets it escaped.
    const bool pair =
        unit.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate();
    const char32_t point =
        pair ? QChar::surrogateToUcs4(unit, text.at(i + 1)) : char32_t{unit.unicode()};
    const QStringView units = QStringView(text).mid(i, pair ? 2 : 1);
    if (hidden(point) && !(keepLineFeeds && point == U'\n')) {
      for (const QChar each : units) appendEscape(out, each);
    } else {
      out += units;
    }
    // Steps over the low half, already handled with its high half.
    if (pair) ++i;
  }
  return out;
}

}  // namespace

QString visibleText(const QString& text) {
  return escapeHidden(text, false);
}

QString visibleLayout(const QString& displayText) {
  return escapeHidden(displayText, true);
}

QString visibleJson(const std::string& displayText) {
  return visibleLayout(qtText(displayText));
}

}  // namespace zel
