#pragma once
// The few controls every section of the signer's screen is built from, so that limits, masking,
// selection and the look of a status are the same everywhere.
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QString>
#include <QWidget>
#include <cstdint>
#include <string>

class QLineEdit;
class QToolButton;
class QVBoxLayout;

namespace zel {

class ProductionIdentitySession;

// A labelled text field with a hard maximum length in UTF-16 code units, enforced while typing
// and on paste (the pasted text is cut to the room left). Prediction, auto-capitalisation and
// smart punctuation are off. A secret field is single-line and masks every character with "•".
class ProductionTextField : public QWidget {
  Q_OBJECT
 public:
  enum class Kind { plain, secret };

  ProductionTextField(const QString& key, const QString& label, int lines, int maxLength,
                      Kind kind = Kind::plain, QWidget* parent = nullptr);

  QString text() const;
  void setText(const QString& text);
  // Empties the field and its undo history.
  void clear();
  void setLabel(const QString& label);
  QString label() const;
  int maxLength() const noexcept { return maxLength_; }
  QWidget* editor() const noexcept;

 signals:
  // Any change of the text, typed, pasted or set.
  void textChanged();

 private:
  class BoundedPlainEdit;
  QLabel* label_;
  QLineEdit* line_ = nullptr;
  BoundedPlainEdit* area_ = nullptr;
  const int maxLength_;
};

// A section with a clickable header that shows or hides its content. Collapsing only hides the
// content, so fields inside keep their text.
class ProductionExpandableSection : public QWidget {
  Q_OBJECT
 public:
  ProductionExpandableSection(const QString& title, const QString& subtitle = {},
                              QWidget* parent = nullptr);

  QVBoxLayout* contentLayout() const noexcept { return contentLayout_; }
  // The control that opens and closes the section (first in its tab order).
  QWidget* headerButton() const noexcept;
  bool isExpanded() const;
  void setExpanded(bool expanded);

 signals:
  void expandedChanged(bool expanded);

 private:
  QToolButton* header_;
  QWidget* content_;
  QVBoxLayout* contentLayout_;
};

// Read-only text that can be selected and copied, in a monospace face, wrapped anywhere so
// hashes, keys and JSON never run out of the column. Its height follows its content.
class ProductionSelectableText : public QPlainTextEdit {
  Q_OBJECT
 public:
  explicit ProductionSelectableText(const QString& key = {}, QWidget* parent = nullptr);

  void setText(const QString& text);
  QString text() const { return toPlainText(); }
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void fitHeight();
};

// The one status line of a section. Its tone tells at a glance whether the last step worked.
class ProductionStatusLine : public QLabel {
  Q_OBJECT
 public:
  enum class Tone { neutral, success, refusal };

  explicit ProductionStatusLine(const QString& key = {}, QWidget* parent = nullptr);
  // Hidden while the text is empty.
  void setStatus(const QString& text, Tone tone);
  Tone tone() const noexcept { return tone_; }

 private:
  Tone tone_ = Tone::neutral;
};

// Buttons are primary (the step the user is expected to take) or secondary.
enum class ButtonStyle { primary, secondary };
QPushButton* makeButton(const QString& key, const QString& text, ButtonStyle style,
                        QWidget* parent = nullptr);
void setButtonStyle(QPushButton* button, ButtonStyle style);
// Plain wrapped text; a heading is larger and bold.
QLabel* makeText(const QString& text, QWidget* parent = nullptr);
QLabel* makeHeading(const QString& text, QWidget* parent = nullptr);
QWidget* makeDivider(QWidget* parent = nullptr);
QFont monospaceFont();

inline constexpr const char* kEscrowAddressNote =
    "Pay the deposit only to this address. Compare all of it with the deposit address on your "
    "order page and in your wallet.";
// The escrow's deposit address, whole, selectable and in monospace, under its label and above
// the line that tells the buyer to pay only there. `address` is set to the text, keyed `key`.
QWidget* makeEscrowAddress(const QString& key, ProductionSelectableText*& address,
                           QWidget* parent = nullptr);

// Website texts shown for approval, with every character that draws as nothing or changes how
// the rest reads (controls, format and direction characters, zero-width and other
// default-ignorable characters, separators, spaces other than the plain one) written as
// \uXXXX per UTF-16 unit, so the screen cannot read differently from what is signed.
QString visibleText(const QString& text);
// The same for indented display text, whose own line feeds are its layout and stay.
QString visibleLayout(const QString& displayText);
QString visibleJson(const std::string& displayText);

// How large a withdrawal's network fee is against the amount leaving the user's output (the
// receive amount plus the fee), exactly, from the amounts as the request states them.
struct FeeShare {
  QString text;     // "Network fee share: 0.40 % of the withdrawn amount."
  bool high;        // more than 10 % of it
  QString warning;  // shown only when high
};
FeeShare withdrawalFeeShare(std::uint64_t receiveSats, std::uint64_t feeSats);

// The style sheet of the whole signer, written against the palette so it follows the light or
// dark system theme.
QString signerStyleSheet();

// What the home screen needs from every section it hosts. The constructor takes the session,
// the market public key and the current lock epoch (the transfer section also the files
// channel).
class ProductionPanel : public QWidget {
  Q_OBJECT
 public:
  using QWidget::QWidget;
  // The home screen locked since the last call: drop reviews and approvals.
  virtual void setLockEpoch(std::uint64_t epoch) = 0;
  // The session's flags changed: recompute what is shown and enabled.
  virtual void refresh() = 0;
  // The user acted in another section: a failure shown here is old news.
  virtual void forgetFailure() {}

 signals:
  // The user started an action here.
  void acted();
};

}  // namespace zel
