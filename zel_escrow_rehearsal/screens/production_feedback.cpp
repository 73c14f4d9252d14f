/*
 * Shows the outcome of an action beside its control and scrolls it into view. A report clears the
 * other outcome lines of the window, sets its own text and queues a scroll for when the layout has
 * settled. Copy rows use the same path for their notes.
 */
#include "zel_escrow_rehearsal/screens/production_feedback.h"

#include <QHBoxLayout>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <algorithm>

namespace zel {
namespace {

// Pixels kept free above and below what is revealed.
constexpr int kRevealMargin = 24;

// The nearest scroll area wins if several are nested; null means there is nothing to scroll.
QScrollArea* scrollAreaAround(QWidget* widget) {
  for (QWidget* up = widget->parentWidget(); up != nullptr; up = up->parentWidget()) {
    if (auto* area = qobject_cast<QScrollArea*>(up)) return area;
  }
  return nullptr;
}

}  // namespace

void revealSpan(QWidget* top, QWidget* bottom) {
  // Either widget may be deleted before the queued call runs, hence the guarded pointers.
  QTimer::singleShot(0, top, [first = QPointer<QWidget>(top), last = QPointer<QWidget>(bottom)] {
    if (!first || !last || !first->isVisible()) return;
    QScrollArea* area = scrollAreaAround(first);
    if (area == nullptr || area->widget() == nullptr) return;
    QWidget* content = area->widget();
    const int from = first->mapTo(content, QPoint(0, 0)).y() - kRevealMargin;
    const int to = last->isVisible()
                       ? last->mapTo(content, QPoint(0, last->height())).y() + kRevealMargin
                       : from + first->height() + 2 * kRevealMargin;
    QScrollBar* bar = area->verticalScrollBar();
    const int height = area->viewport()->height();
    // As much of the span as fits, its top first: the top is what is read first.
    if (from < bar->value()) {
      // At the top, a negative value is clamped by the bar.
      bar->setValue(from);
    } else if (to > bar->value() + height) {
      // With a viewport of 400 at 0, a span from 300 to 500 scrolls to 100 and fits; one from 300
      // to 900 scrolls to 300, not 500, which would hide its top.
      bar->setValue(std::min(to - height, from));
    }
  });
}

void revealInScroll(QWidget* widget) {
  revealSpan(widget, widget);
}

ProductionFeedback::ProductionFeedback(const QString& key, QWidget* parent)
    : ProductionStatusLine(key, parent) {
  markAsOutcome();
  setProperty("feedback", true);
  setAccessibleName(QStringLiteral("Outcome"));
}

void ProductionFeedback::report(const QString& text, Tone tone) {
  for (auto* other : window()->findChildren<ProductionFeedback*>()) {
    if (other != this) other->clear();
  }
  setStatus(text, tone);
  if (!text.isEmpty()) revealInScroll(this);
}

void ProductionFeedback::clear() {
  // An empty, hidden line is left alone.
  if (!text().isEmpty() || isVisible()) setStatus(QString(), tone());
}

ProductionCopyRow::ProductionCopyRow(const QString& key, const QString& text, QWidget* parent)
    : QWidget(parent),
      button_(makeButton(key, text, ButtonStyle::secondary, this)),
      note_(new ProductionFeedback(key + QStringLiteral("-feedback"), this)) {
  // A short note on one line beside the button.
  note_->setWordWrap(false);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(12);
  row->addWidget(button_);
  row->addWidget(note_);
  row->addStretch(1);
}

void ProductionCopyRow::showCopied(const QString& note) {
  note_->report(note, ProductionStatusLine::Tone::success);
}

void ProductionCopyRow::clear() {
  note_->clear();
}

QString withoutMnemonic(const QString& text) {
  QString out;
  out.reserve(text.size());
  // "&Lock" gives "Lock", "A && B" gives "A & B", and a lone "&" at the end is dropped.
  for (qsizetype i = 0; i < text.size(); ++i) {
    // "&x" marks x (and "&&" is a plain "&"): keep the character after the mark.
    if (text.at(i) == QLatin1Char('&') && ++i == text.size()) break;
    out += text.at(i);
  }
  return out;
}

}  // namespace zel
