#pragma once
// The few controls every section of the signer's screen is built from, so that limits, masking,
// selection and the look of a status are the same everywhere.
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QString>
#include <QWidget>
#include <functional>
#include <utility>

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

// Puts the Tab stops under `root` right after `after`, in the order they were made: controls
// made once the window is built would otherwise be reached after everything else. Returns the
// last stop put there (`after` when there was none).
QWidget* chainTabStops(QWidget* after, const QWidget* root);

// A section with a clickable header that shows or hides its content. Collapsing only hides the
// content, so fields inside keep their text. The content may be built the first time the section
// opens, so a section that is never opened costs nothing at start-up.
class ProductionExpandableSection : public QWidget {
  Q_OBJECT
 public:
  // Makes the content's controls, as children of `content`, into `box`, top to bottom.
  using Builder = std::function<void(QWidget* content, QVBoxLayout* box)>;

  ProductionExpandableSection(const QString& title, const QString& subtitle = {},
                              QWidget* parent = nullptr);

  // The parent of everything in the section: a control made elsewhere and moved in later is
  // styled a second time.
  QWidget* content() const noexcept { return content_; }
  QVBoxLayout* contentLayout() const noexcept { return contentLayout_; }
  // The control that opens and closes the section (first in its tab order).
  QWidget* headerButton() const noexcept;
  bool isExpanded() const;
  void setExpanded(bool expanded);

  // The content is made when the section first opens, or at buildContent(), whichever comes
  // first; Tab then goes from the header through what was made, in the order it was made.
  void setContentBuilder(Builder builder);
  void buildContent();
  bool contentBuilt() const noexcept { return !builder_; }

 signals:
  void expandedChanged(bool expanded);

 private:
  QToolButton* header_;
  QWidget* content_;
  QVBoxLayout* contentLayout_;
  Builder builder_;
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
  // Hidden while the text is empty, and while an outcome line in the window says the same:
  // one outcome stands in one place, where the user acted.
  void setStatus(const QString& text, Tone tone);
  Tone tone() const noexcept { return tone_; }
  // An outcome line stands where the user acted (under a button, beside a field). `restates` is
  // a status it says in words of its own: a line saying that status stands back too.
  void markAsOutcome(QString restates = {}) {
    outcome_ = true;
    restates_ = std::move(restates);
  }
  // Whether a shown outcome line in the window says what this line says (never for an outcome
  // line itself).
  bool repeated() const;

 private:
  void updateShown();

  Tone tone_ = Tone::neutral;
  bool outcome_ = false;
  QString restates_;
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

// The style sheet of the whole signer, written against the palette so it follows the light or
// dark system theme.
QString signerStyleSheet();

}  // namespace zel
