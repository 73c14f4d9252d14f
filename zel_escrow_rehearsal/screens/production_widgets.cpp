#include "zel_escrow_rehearsal/screens/production_widgets.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QFontDatabase>
#include <QFrame>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QScrollBar>
#include <QStyle>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <QToolButton>
#include <QVBoxLayout>
#include <cmath>
#include <utility>

#include "zel_escrow_desktop/qt_text.h"
#include "zel_escrow_rehearsal/screens/production_feedback.h"

namespace zel {
namespace {

constexpr Qt::InputMethodHints kNoPrediction =
    Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase | Qt::ImhNoTextHandles;

// Cuts text to at most `room` UTF-16 code units without splitting a surrogate pair.
QString cutToRoom(const QString& text, qsizetype room) {
  if (room <= 0) return {};
  if (text.size() <= room) return text;
  if (text.at(room - 1).isHighSurrogate()) --room;
  return text.left(room);
}

}  // namespace

// A multi-line editor that never holds more than its limit: typing stops at the limit and a
// paste keeps only its first characters that fit.
class ProductionTextField::BoundedPlainEdit : public QPlainTextEdit {
 public:
  BoundedPlainEdit(int maxLength, QWidget* parent) : QPlainTextEdit(parent), max_(maxLength) {
    connect(document(), &QTextDocument::contentsChanged, this, [this] { enforce(); });
  }

 protected:
  void insertFromMimeData(const QMimeData* source) override {
    if (!source->hasText()) return;
    const QString cut = cutToRoom(source->text(), room());
    if (!cut.isEmpty()) textCursor().insertText(cut);
  }
  bool canInsertFromMimeData(const QMimeData* source) const override { return source->hasText(); }
  void keyPressEvent(QKeyEvent* event) override {
    const QString typed = event->text();
    const bool inserts = !typed.isEmpty() && typed.at(0).isPrint();
    if (inserts && typed.size() > room()) return;
    QPlainTextEdit::keyPressEvent(event);
  }

 private:
  qsizetype length() const { return toPlainText().size(); }
  qsizetype room() const { return max_ - (length() - textCursor().selectedText().size()); }
  // Whatever else inserts (drag and drop, input methods) is cut back to the limit.
  void enforce() {
    const QString text = toPlainText();
    if (text.size() <= max_) return;
    const QSignalBlocker block(document());
    setPlainText(cutToRoom(text, max_));
    moveCursor(QTextCursor::End);
  }
  const int max_;
};

ProductionTextField::ProductionTextField(const QString& key, const QString& label, int lines,
                                         int maxLength, Kind kind, QWidget* parent)
    : QWidget(parent), label_(new QLabel(label, this)), maxLength_(maxLength) {
  setObjectName(key);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(4);
  label_->setObjectName("field-label");
  label_->setWordWrap(true);
  layout->addWidget(label_);
  if (kind == Kind::secret || lines <= 1) {
    line_ = new QLineEdit(this);
    line_->setMaxLength(maxLength);
    line_->setInputMethodHints(kNoPrediction);
    if (kind == Kind::secret) {
      line_->setEchoMode(QLineEdit::Password);
      line_->setInputMethodHints(kNoPrediction | Qt::ImhSensitiveData | Qt::ImhHiddenText);
      line_->setStyleSheet(QStringLiteral("lineedit-password-character: 8226;"));
    }
    connect(line_, &QLineEdit::textChanged, this, &ProductionTextField::textChanged);
  } else {
    area_ = new BoundedPlainEdit(maxLength, this);
    area_->setInputMethodHints(kNoPrediction);
    area_->setTabChangesFocus(true);
    area_->setFont(monospaceFont());
    area_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    area_->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    const QFontMetrics metrics(area_->font());
    area_->setFixedHeight(metrics.lineSpacing() * lines + 18);
    connect(area_, &QPlainTextEdit::textChanged, this, &ProductionTextField::textChanged);
  }
  editor()->setAccessibleName(withoutMnemonic(label));
  label_->setBuddy(editor());
  layout->addWidget(editor());
  setFocusProxy(editor());
  // With a policy of its own, setTabOrder moves the field with its editor as one stop; Tab
  // and a click on the label give the focus to the editor.
  setFocusPolicy(Qt::StrongFocus);
}

QWidget* ProductionTextField::editor() const noexcept {
  return line_ != nullptr ? static_cast<QWidget*>(line_) : area_;
}

QString ProductionTextField::text() const {
  return line_ != nullptr ? line_->text() : area_->toPlainText();
}

void ProductionTextField::setText(const QString& text) {
  const QString cut = cutToRoom(text, maxLength_);
  if (cut == this->text()) return;
  if (line_ != nullptr) {
    line_->setText(cut);
  } else {
    area_->setPlainText(cut);
  }
}

void ProductionTextField::clear() {
  // setText and setPlainText also drop the undo history, which would keep the old text.
  if (line_ != nullptr) {
    line_->setText(QString());
  } else {
    area_->setPlainText(QString());
  }
}

void ProductionTextField::setLabel(const QString& label) {
  label_->setText(label);
  editor()->setAccessibleName(withoutMnemonic(label));
}

QString ProductionTextField::label() const {
  return withoutMnemonic(label_->text());
}

QWidget* chainTabStops(QWidget* after, const QWidget* root) {
  // New controls join the end of the window's focus chain; Tab goes from `after` through them,
  // in the order they were made, and then on to what followed `after` before.
  QWidget* previous = after;
  for (QWidget* control : root->findChildren<QWidget*>()) {
    if ((control->focusPolicy() & Qt::TabFocus) == 0) continue;
    // A labelled field (its editor inside it is its focus proxy) moves as one stop, editor and
    // all; any other widget with a proxy is not a stop of its own.
    if (previous != after && previous->isAncestorOf(control)) continue;
    QWidget* proxy = control->focusProxy();
    if (proxy != nullptr && !control->isAncestorOf(proxy)) continue;
    QWidget::setTabOrder(previous, control);
    previous = control;
  }
  return previous;
}

ProductionExpandableSection::ProductionExpandableSection(const QString& title,
                                                         const QString& subtitle, QWidget* parent)
    : QWidget(parent), header_(new QToolButton(this)), content_(new QWidget(this)) {
  setProperty("section", true);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(6);
  header_->setObjectName("section-header");
  header_->setText(title);
  header_->setCheckable(true);
  header_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  header_->setArrowType(Qt::RightArrow);
  header_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  header_->setAccessibleName(title);
  // Tab reaches it on every platform, not only where Tab visits all controls.
  header_->setFocusPolicy(Qt::StrongFocus);
  layout->addWidget(header_);
  if (!subtitle.isEmpty()) {
    auto* note = makeText(subtitle, this);
    note->setObjectName("section-subtitle");
    layout->addWidget(note);
  }
  contentLayout_ = new QVBoxLayout(content_);
  contentLayout_->setContentsMargins(12, 4, 0, 4);
  contentLayout_->setSpacing(10);
  layout->addWidget(content_);
  content_->setVisible(false);
  connect(header_, &QToolButton::toggled, this, [this](bool on) {
    header_->setArrowType(on ? Qt::DownArrow : Qt::RightArrow);
    if (on) buildContent();
    content_->setVisible(on);
    emit expandedChanged(on);
  });
}

void ProductionExpandableSection::setContentBuilder(Builder builder) {
  builder_ = std::move(builder);
  if (isExpanded()) buildContent();
}

void ProductionExpandableSection::buildContent() {
  if (!builder_) return;
  // Taken first: whatever the builder calls may ask for the content again.
  const Builder builder = std::exchange(builder_, nullptr);
  builder(content_, contentLayout_);
  chainTabStops(header_, content_);
}

QWidget* ProductionExpandableSection::headerButton() const noexcept {
  return header_;
}

bool ProductionExpandableSection::isExpanded() const {
  return header_->isChecked();
}

void ProductionExpandableSection::setExpanded(bool expanded) {
  header_->setChecked(expanded);
}

ProductionSelectableText::ProductionSelectableText(const QString& key, QWidget* parent)
    : QPlainTextEdit(parent) {
  if (!key.isEmpty()) setObjectName(key);
  setProperty("selectable", true);
  setReadOnly(true);
  setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  setFont(monospaceFont());
  setLineWrapMode(QPlainTextEdit::WidgetWidth);
  setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  setTabChangesFocus(true);
}

void ProductionSelectableText::setText(const QString& text) {
  if (text == toPlainText()) return;
  setPlainText(text);
  fitHeight();
}

QSize ProductionSelectableText::sizeHint() const {
  const int width = QPlainTextEdit::sizeHint().width();
  return {width, height()};
}

void ProductionSelectableText::resizeEvent(QResizeEvent* event) {
  QPlainTextEdit::resizeEvent(event);
  fitHeight();
}

void ProductionSelectableText::fitHeight() {
  // Asking each block for its rectangle lays it out at the current width; the plain text layout
  // otherwise lays out only what has been shown.
  qreal content = 0;
  QAbstractTextDocumentLayout* layout = document()->documentLayout();
  for (QTextBlock block = document()->begin(); block.isValid(); block = block.next()) {
    content += layout->blockBoundingRect(block).height();
  }
  // Frame and style sheet padding are whatever the widget has around its viewport.
  const int around = height() - viewport()->height();
  const int wanted = int(std::ceil(content + document()->documentMargin() * 2)) + around + 2;
  if (wanted != height()) {
    setFixedHeight(wanted);
    updateGeometry();
  }
}

ProductionStatusLine::ProductionStatusLine(const QString& key, QWidget* parent) : QLabel(parent) {
  if (!key.isEmpty()) setObjectName(key);
  setWordWrap(true);
  // Statuses are sentences, never markup.
  setTextFormat(Qt::PlainText);
  setAccessibleName(QStringLiteral("Status"));
  // Toned from the start: the style's padding of a toned line must hold from the first polish.
  setProperty("tone", "neutral");
  setVisible(false);
}

void ProductionStatusLine::setStatus(const QString& text, Tone tone) {
  // Every refresh sets every line: only a changed tone is worth a re-polish, which a changed
  // dynamic property needs before the style sheet sees it.
  if (tone != tone_) {
    tone_ = tone;
    static constexpr const char* kTones[] = {"neutral", "success", "refusal"};
    setProperty("tone", kTones[static_cast<int>(tone)]);
    style()->unpolish(this);
    style()->polish(this);
  }
  const bool said = !this->text().isEmpty();
  setText(text);
  setAccessibleDescription(text);
  updateShown();
  // An outcome that came or went shows or hides the lines that repeat it.
  if (outcome_ && (said || !text.isEmpty())) {
    for (auto* line : window()->findChildren<ProductionStatusLine*>()) {
      if (!line->outcome_) line->updateShown();
    }
  }
}

void ProductionStatusLine::updateShown() {
  setVisible(!text().isEmpty() && !repeated());
}

bool ProductionStatusLine::repeated() const {
  if (outcome_ || text().isEmpty()) return false;
  QWidget* top = window();
  for (const auto* line : top->findChildren<ProductionStatusLine*>()) {
    const bool says = line->text() == text() || line->restates_ == text();
    if (line->outcome_ && says && line->isVisibleTo(top)) return true;
  }
  return false;
}

void setButtonStyle(QPushButton* button, ButtonStyle style) {
  const bool primary = style == ButtonStyle::primary;
  if (button->property("primary").toBool() == primary && button->property("primary").isValid()) {
    return;
  }
  button->setProperty("primary", primary);
  button->setDefault(false);
  button->style()->unpolish(button);
  button->style()->polish(button);
}

QPushButton* makeButton(const QString& key, const QString& text, ButtonStyle style,
                        QWidget* parent) {
  auto* button = new QPushButton(text, parent);
  button->setObjectName(key);
  // Enter on a focused button presses it, as Space does.
  button->setAutoDefault(true);
  button->setCursor(Qt::PointingHandCursor);
  button->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
  setButtonStyle(button, style);
  return button;
}

QLabel* makeText(const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setWordWrap(true);
  label->setTextFormat(Qt::PlainText);
  return label;
}

QLabel* makeHeading(const QString& text, QWidget* parent) {
  auto* label = makeText(text, parent);
  label->setProperty("heading", true);
  return label;
}

QWidget* makeDivider(QWidget* parent) {
  auto* line = new QFrame(parent);
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Plain);
  line->setProperty("divider", true);
  return line;
}

QWidget* makeEscrowAddress(const QString& key, ProductionSelectableText*& address,
                           QWidget* parent) {
  auto* box = new QWidget(parent);
  box->setObjectName(key + QStringLiteral("-box"));
  auto* layout = new QVBoxLayout(box);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(4);
  auto* label = makeText(QStringLiteral("Escrow deposit address"), box);
  label->setObjectName("field-label");
  layout->addWidget(label);
  address = new ProductionSelectableText(key, box);
  address->setAccessibleName(QStringLiteral("Escrow deposit address"));
  QFont font = monospaceFont();
  font.setBold(true);
  address->setFont(font);
  layout->addWidget(address);
  auto* note = makeText(qtText(kEscrowAddressNote), box);
  note->setObjectName(key + QStringLiteral("-note"));
  layout->addWidget(note);
  return box;
}

QFont monospaceFont() {
  QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  font.setStyleHint(QFont::Monospace);
  return font;
}

QString signerStyleSheet() {
  return QStringLiteral(R"(
QWidget#signer-column { font-size: 11pt; }
QLabel[heading="true"] { font-size: 13pt; font-weight: 600; }
QLabel#signer-title { font-size: 16pt; font-weight: 700; }
QLabel#unconfigured-banner { background: #c62828; color: #ffffff; font-size: 12pt;
                             font-weight: 700; padding: 10px 24px; }
QLabel#production-status { font-size: 12pt; font-weight: 600; }
QLabel#field-label { font-weight: 600; }
QLabel#section-subtitle { font-style: italic; }
QFrame[divider="true"] { color: palette(mid); max-height: 1px; margin-top: 8px; }
QPushButton { padding: 7px 16px; border-radius: 6px; border: 1px solid palette(mid);
              background: palette(button); color: palette(button-text); }
QPushButton:hover { border-color: palette(highlight); }
QPushButton:focus { border: 2px solid palette(highlight); }
QPushButton[primary="true"] { background: palette(highlight); color: palette(highlighted-text);
                              border: 1px solid palette(highlight); font-weight: 600; }
QPushButton[primary="true"]:focus { border: 2px solid palette(text); }
QPushButton:disabled, QPushButton[primary="true"]:disabled {
    background: palette(window); color: palette(mid); border: 1px solid palette(midlight); }
QLineEdit, QPlainTextEdit { padding: 5px; border: 1px solid palette(mid); border-radius: 4px;
                            background: palette(base); color: palette(text); }
QLineEdit:focus, QPlainTextEdit:focus { border: 2px solid palette(highlight); }
QPlainTextEdit[selectable="true"] { background: palette(alternate-base); border: 1px solid palette(midlight); }
QPlainTextEdit[selectable="true"]:focus { border: 2px solid palette(highlight); }
QCheckBox:focus { color: palette(highlight); }
QToolButton#section-header { font-size: 12pt; font-weight: 600; border: none;
                             border-bottom: 2px solid transparent; padding: 6px 0px;
                             text-align: left; }
QToolButton#section-header:focus { color: palette(highlight);
                                   border-bottom: 2px solid palette(highlight); }
QLabel[tone] { padding: 8px 10px; border-radius: 4px; border-left: 4px solid palette(mid); }
QLabel[tone="neutral"] { background: palette(alternate-base); }
QLabel[tone="success"] { border-left-color: #2e8540; background: rgba(46, 133, 64, 0.14); }
QLabel[tone="refusal"] { border-left-color: #c62828; background: rgba(198, 40, 40, 0.14); }
)");
}

}  // namespace zel
