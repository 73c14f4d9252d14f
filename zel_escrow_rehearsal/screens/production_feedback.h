#pragma once
// Where the user sees what an action did: right under the control that ran it, scrolled into
// view, so nobody has to scroll to learn whether a step worked. The window shows the outcome of
// its last action only, so an old failure never stands beside a newer success.
#include <QLabel>
#include <QString>

#include "zel_escrow_rehearsal/screens/production_widgets.h"

class QPushButton;

namespace zel {

// Brings the widget into the view of the scroll area around it once the layout has settled
// (a widget just shown has no place yet), with a margin above and below.
void revealInScroll(QWidget* widget);
// Brings as much as fits of the stretch from the top of `top` to the bottom of `bottom` into
// view, its top first.
void revealSpan(QWidget* top, QWidget* bottom);

// The line under one button or row of buttons.
class ProductionFeedback : public ProductionStatusLine {
  Q_OBJECT
 public:
  explicit ProductionFeedback(const QString& key, QWidget* parent = nullptr);

  // Shows the outcome, hides every other action's outcome in the window and scrolls this line
  // into view.
  void report(const QString& text, Tone tone);
  void clear();
};

// A copy button with the note beside it that says the text is on the clipboard. The button is
// made in the row: a control moved under another parent is styled again.
class ProductionCopyRow : public QWidget {
  Q_OBJECT
 public:
  ProductionCopyRow(const QString& key, const QString& text, QWidget* parent = nullptr);

  QPushButton* button() const noexcept { return button_; }
  // "Copied.", or a longer note, beside the button; hides other outcomes in the window.
  void showCopied(const QString& note = QStringLiteral("Copied."));
  void clear();

 private:
  QPushButton* button_;
  ProductionFeedback* note_;
};

// The text a label or button shows, without its mnemonic marks ("&Lock" reads "Lock").
QString withoutMnemonic(const QString& text);

}  // namespace zel
