// A status line's tone as the style sheet draws it: the coloured bar on its left follows every
// change of tone, and only a change of tone re-polishes the line.
#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <QPalette>
#include <vector>

#include "zel_escrow_rehearsal/screens/production_widgets.h"

namespace zel {
namespace {

using Tone = ProductionStatusLine::Tone;

struct Step {
  const char* text;
  Tone tone;
};

// The colour of the bar on the line's left edge, as drawn.
QColor barColour(ProductionStatusLine& line) {
  const QImage drawn = line.grab().toImage();
  return drawn.pixelColor(1, drawn.height() / 2);
}

TEST(StatusLine, TheBarTakesTheColourOfTheLastTone) {
  const QColor refusal(0xc6, 0x28, 0x28);
  const QColor success(0x2e, 0x85, 0x40);
  const QColor neutral = QWidget().palette().color(QPalette::Mid);
  struct Case {
    const char* name;
    std::vector<Step> steps;
    QColor bar;
  };
  const std::vector<Case> cases = {
      {"neutral from the start", {{"Loaded.", Tone::neutral}}, neutral},
      {"a refusal", {{"Loaded.", Tone::neutral}, {"Refused.", Tone::refusal}}, refusal},
      {"a success after a refusal", {{"Refused.", Tone::refusal}, {"Done.", Tone::success}}, success},
      {"the same tone with another text",
       {{"Refused.", Tone::refusal}, {"Refused again.", Tone::refusal}},
       refusal},
      {"back to neutral",
       {{"Refused.", Tone::refusal}, {"Refused again.", Tone::refusal}, {"Loaded.", Tone::neutral}},
       neutral},
      {"hidden in between", {{"Done.", Tone::success}, {"", Tone::refusal}, {"No.", Tone::refusal}},
       refusal},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QWidget window;
    window.setStyleSheet(signerStyleSheet());
    auto* line = new ProductionStatusLine(QStringLiteral("line"), &window);
    line->resize(400, 40);
    for (const Step& step : c.steps) line->setStatus(QString::fromUtf8(step.text), step.tone);
    EXPECT_EQ(line->tone(), c.steps.back().tone);
    EXPECT_EQ(line->text(), QString::fromUtf8(c.steps.back().text));
    EXPECT_EQ(barColour(*line).name().toStdString(), c.bar.name().toStdString());
  }
}

}  // namespace
}  // namespace zel
