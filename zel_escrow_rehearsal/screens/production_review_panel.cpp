/*
 * Runs a review in two steps: the user has pasted inputs checked and displayed, then ticks a
 * confirmation and signs. Derived panels supply the texts, the check and the signing; this class
 * keeps the review, the tick and the result, and redraws from them after each step. An edit, a new
 * lock epoch or leaving the application drops all three, so an approval belongs to inputs just
 * reviewed. With a host, status and result go to the host; otherwise the panel shows them itself.
 */
#include "zel_escrow_rehearsal/screens/production_review_panel.h"

#include <QCheckBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QVBoxLayout>
#include <utility>

#include "zel_escrow_desktop/qt_text.h"
#include "zel_escrow_rehearsal/screens/visible_escapes.h"
#include "zel_escrow_rehearsal/session/production_identity_session.h"
#include "zel_market_escrow_lab/failures.h"

namespace zel {
namespace {

using Tone = ProductionStatusLine::Tone;

}  // namespace

// The controls, built once; refresh() decides what is shown and enabled.
struct ProductionReviewPanel::Controls {
  // With a host, status, result and copy stay null, so code that uses them has to check first.
  QVBoxLayout* column = nullptr;
  std::vector<std::pair<std::string, ProductionTextField*>> fields;
  QPushButton* clear = nullptr;
  QPushButton* review = nullptr;
  ProductionStatusLine* status = nullptr;
  ProductionSelectableText* reviewed = nullptr;
  QLabel* note = nullptr;
  ProductionStatusLine* warning = nullptr;
  QCheckBox* confirm = nullptr;
  QPushButton* sign = nullptr;
  ProductionSelectableText* result = nullptr;
  QPushButton* copy = nullptr;
};

ProductionReviewPanel::ProductionReviewPanel(ProductionIdentitySession& session, Texts texts,
                                             std::uint64_t lockEpoch, QWidget* parent)
    : ProductionReviewPanel(session, std::move(texts), std::nullopt, lockEpoch, parent) {}

ProductionReviewPanel::ProductionReviewPanel(ProductionIdentitySession& session, Texts texts,
                                             Host host, std::uint64_t lockEpoch, QWidget* parent)
    : ProductionReviewPanel(session, std::move(texts), std::optional<Host>(std::move(host)),
                            lockEpoch, parent) {}

ProductionReviewPanel::ProductionReviewPanel(ProductionIdentitySession& session, Texts texts,
                                             std::optional<Host> host, std::uint64_t lockEpoch,
                                             QWidget* parent)
    : ProductionPanel(parent),
      session_(session),
      texts_(std::move(texts)),
      host_(std::move(host)),
      lockEpoch_(lockEpoch),
      ui_(std::make_unique<Controls>()) {
  // Connecting after build keeps the fields' initial texts from counting as edits. The first
  // refresh then hides what needs a review.
  setObjectName(keyOf("panel"));
  build();
  connectControls();
  refresh();
}

ProductionReviewPanel::~ProductionReviewPanel() {
  // Cuts the signals first: clearing a field would otherwise run invalidate, and with it the
  // host's callbacks, in the middle of destruction. The fields are then emptied.
  disconnect(qGuiApp, nullptr, this, nullptr);
  for (auto& [name, field] : ui_->fields) {
    field->blockSignals(true);
    field->clear();
  }
}

QString ProductionReviewPanel::keyOf(const std::string& part) const {
  // An override wins; otherwise the name is prefix, dash and part, as in "funding-review".
  for (const auto& [overridden, key] : texts_.keys) {
    if (overridden == part) return qtText(key);
  }
  return qtText(texts_.key) + QLatin1Char('-') + qtText(part);
}

void ProductionReviewPanel::build() {
  ui_->column = new QVBoxLayout(this);
  ui_->column->setContentsMargins(0, 0, 0, 0);
  ui_->column->setSpacing(10);
  ui_->column->addWidget(makeDivider(this));
  ui_->column->addWidget(makeHeading(qtText(texts_.heading), this));
  ui_->column->addWidget(makeText(qtText(texts_.intro), this));
  buildFields();
  buildSteps();
  if (!host_) buildResult();
}

void ProductionReviewPanel::buildFields() {
  for (const Field& wanted : texts_.fields) {
    auto* field = new ProductionTextField(keyOf(wanted.name), qtText(wanted.label), wanted.lines,
                                          wanted.maxLength, ProductionTextField::Kind::plain, this);
    // Reaches no handler, since the fields are connected later.
    field->setText(qtText(wanted.initial));
    ui_->fields.emplace_back(wanted.name, field);
    ui_->column->addWidget(field);
  }
}

void ProductionReviewPanel::buildSteps() {
  auto& ui = *ui_;
  ui.clear = makeButton(keyOf("clear"), qtText(texts_.clear), ButtonStyle::secondary, this);
  ui.review = makeButton(keyOf("review"), qtText(texts_.review), ButtonStyle::primary, this);
  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(10);
  buttons->addWidget(ui.clear);
  buttons->addWidget(ui.review);
  buttons->addStretch(1);
  ui.column->addLayout(buttons);
  if (!host_) {
    ui.status = new ProductionStatusLine(keyOf("status"), this);
    ui.column->addWidget(ui.status);
  }
  ui.reviewed = new ProductionSelectableText(keyOf("reviewed"), this);
  ui.column->addWidget(ui.reviewed);
  ui.note = makeText({}, this);
  ui.note->setObjectName(keyOf("reviewed-note"));
  ui.column->addWidget(ui.note);
  ui.warning = new ProductionStatusLine(keyOf("reviewed-warning"), this);
  ui.warning->setAccessibleName(QStringLiteral("Warning"));
  ui.column->addWidget(ui.warning);
  ui.confirm = new QCheckBox(qtText(texts_.confirm), this);
  ui.confirm->setObjectName(keyOf("confirm"));
  ui.column->addWidget(ui.confirm);
  ui.sign = makeButton(keyOf("sign"), qtText(texts_.sign), ButtonStyle::primary, this);
  ui.column->addWidget(ui.sign);
}

void ProductionReviewPanel::buildResult() {
  ui_->result = new ProductionSelectableText(keyOf("result"), this);
  ui_->column->addWidget(ui_->result);
  ui_->copy = makeButton(keyOf("copy"), qtText(texts_.copy), ButtonStyle::secondary, this);
  ui_->column->addWidget(ui_->copy);
}

void ProductionReviewPanel::connectControls() {
  auto& ui = *ui_;
  // The application object outlives the panel, so the destructor undoes this connection itself.
  connect(qGuiApp, &QGuiApplication::applicationStateChanged, this,
          &ProductionReviewPanel::onApplicationState);
  for (auto& [name, field] : ui.fields) {
    // An edit in any field drops the review, which keeps what is signed equal to what was shown.
    connect(field, &ProductionTextField::textChanged, this, [this] { invalidate(); });
  }
  connect(ui.clear, &QPushButton::clicked, this, [this] { clearFields(); });
  connect(ui.review, &QPushButton::clicked, this, [this] { runReview(); });
  connect(ui.sign, &QPushButton::clicked, this, [this] { runApproval(); });
  if (ui.copy != nullptr) {
    connect(ui.copy, &QPushButton::clicked, this, [this] { copyPublicText(result_); });
  }
  // Runs for the user's clicks only: refresh blocks the signal when it sets the box, or each
  // redraw would start another.
  connect(ui.confirm, &QCheckBox::toggled, this, [this](bool on) {
    confirmed_ = on;
    finishStep();
  });
}

void ProductionReviewPanel::setLockEpoch(std::uint64_t epoch) {
  // The same epoch again means no lock in between, and the review may stay.
  if (epoch == lockEpoch_) return;
  lockEpoch_ = epoch;
  invalidate();
}

void ProductionReviewPanel::onApplicationState(Qt::ApplicationState state) {
  // Any state but active counts, so switching to another window is enough to drop the review; the
  // field texts stay.
  if (state != Qt::ApplicationActive) invalidate();
}

void ProductionReviewPanel::discardReview() {
  invalidate();
}

ProductionTextField* ProductionReviewPanel::field(std::string_view name) const {
  for (const auto& [named, field] : ui_->fields) {
    if (named == name) return field;
  }
  return nullptr;
}

std::string ProductionReviewPanel::ownPublicKey() const {
  std::optional<std::string> key = session_.publicKey();
  // Turns a missing key into a failure, which the review reports as a refusal.
  if (!key) throw StateFailure("Recovery required.");
  return std::move(*key);
}

bool ProductionReviewPanel::verified() const {
  return session_.canSign();
}

ProductionReviewPanel::Inputs ProductionReviewPanel::readInputs() const {
  Inputs inputs;
  for (const auto& [name, field] : ui_->fields) inputs.emplace(name, utf8Text(field->text()));
  return inputs;
}

void ProductionReviewPanel::setStatus(const char* text, Tone tone) {
  if (host_) {
    host_->report(qtText(text), tone);
    return;
  }
  status_ = qtText(text);
  tone_ = tone;
}

void ProductionReviewPanel::setResult(const QString& result) {
  if (host_) {
    host_->showResult(result);
  } else {
    result_ = result;
  }
}

// What every invalidation drops; the panel's own status goes too, a host's stays.
void ProductionReviewPanel::drop() {
  // Leaves the redraw to the caller, so a step that drops and then sets new state redraws once.
  review_.reset();
  confirmed_ = false;
  setResult({});
  if (!host_) setStatus("", Tone::neutral);
}

// A host redraws once per step, so a new result is brought into view before a new status.
void ProductionReviewPanel::finishStep() {
  if (host_) host_->changed();
  refresh();
}

void ProductionReviewPanel::invalidate() {
  drop();
  finishStep();
}

void ProductionReviewPanel::clearFields() {
  // A field that had text already invalidates through its change signal.
  for (auto& [name, field] : ui_->fields) field->clear();
  // Fields that were empty already are no edit; the review goes all the same.
  invalidate();
}

void ProductionReviewPanel::runReview() {
  // The old review goes before the new check starts, so a failure cannot leave it on display.
  drop();
  // Needed for a host, whose status drop leaves alone; an old message would otherwise stand during
  // the new review.
  setStatus("", Tone::neutral);
  try {
    // Checked here too, not just by the disabled button, and before any input is read.
    if (!verified()) throw StateFailure("Recovery required.");
    Reviewed reviewed = reviewInputs(readInputs(), now());
    review_ =
        Shown{visibleJson(reviewed.display), std::move(reviewed.note), std::move(reviewed.warning)};
  } catch (...) {
    review_.reset();
    // Whatever was thrown, the user gets the same text; the cause is not shown.
    setStatus(texts_.reviewFailed, Tone::refusal);
  }
  finishStep();
}

void ProductionReviewPanel::runApproval() {
  try {
    // Repeats the conditions of the Sign button, so a call by another path cannot sign unreviewed
    // inputs.
    if (!review_ || !confirmed_) throw StateFailure(texts_.unconfirmed);
    // The fields are read again, but edits drop the review, so these are the reviewed texts. The
    // time is new, so an expiry since the review can still count.
    const Json document = signInputs(readInputs(), confirmed_, now());
    setResult(qtText(compactText(document)));
    // The review stays on screen beside the result, but another approval needs a new tick.
    confirmed_ = false;
    setStatus(texts_.signSucceeded, Tone::success);
  } catch (...) {
    // A failure costs the review as well as the tick: the user has to start again from the review.
    drop();
    setStatus(texts_.signFailed, Tone::refusal);
  }
  finishStep();
}

void ProductionReviewPanel::refresh() {
  auto& ui = *ui_;
  // Without a host nothing else can be busy, so the panel counts as idle.
  const bool idle = !host_ || host_->idle();
  const bool ready = verified();
  const bool reviewed = review_.has_value();
  for (auto& [name, field] : ui.fields) field->setEnabled(idle);
  ui.clear->setEnabled(idle);
  ui.review->setEnabled(idle && ready);
  if (ui.status != nullptr) ui.status->setStatus(status_, tone_);
  ui.reviewed->setVisible(reviewed);
  ui.reviewed->setText(reviewed ? review_->display : QString());
  const QString note = reviewed ? review_->note : QString();
  ui.note->setText(note);
  ui.note->setVisible(!note.isEmpty());
  ui.warning->setStatus(reviewed ? review_->warning : QString(), Tone::refusal);
  ui.confirm->setVisible(reviewed);
  {
    // Setting the box here must not reach the toggled handler, which would call refresh again.
    const QSignalBlocker block(ui.confirm);
    ui.confirm->setChecked(confirmed_);
  }
  ui.confirm->setEnabled(idle);
  // Four conditions together: no operation running, a review on display, the tick, and a session
  // that can sign now, which may have changed since the review.
  ui.sign->setEnabled(idle && reviewed && confirmed_ && ready);
  if (ui.result != nullptr) {
    // Result and copy button appear together, and only when there is text to copy.
    ui.result->setVisible(!result_.isEmpty());
    ui.result->setText(result_);
    ui.copy->setVisible(!result_.isEmpty());
  }
}

}  // namespace zel
