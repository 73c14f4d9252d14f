#pragma once
// Drives one manual review panel the way a user does: finds controls by their identifiers,
// types, pastes, ticks and presses. Also the session states and lifecycle changes the panels
// react to.
#include <QCheckBox>
#include <QPushButton>
#include <memory>
#include <string>

#include "support/identity_fixture.h"
#include "support/keyboard.h"
#include "zel_escrow_rehearsal/screens/production_review_panel.h"

namespace zel::test {

// A session holding the key's identity, unlocked, whose recovery was never verified here.
std::unique_ptr<VerifiedSession> unverifiedSession(const PrivateKey& key,
                                                   const BuildSettings& settings);

class ReviewPanelDriver {
 public:
  using Inputs = ProductionReviewPanel::Inputs;

  // Drives a panel someone else owns.
  explicit ReviewPanelDriver(ProductionReviewPanel& panel);
  // Owns the panel it drives.
  explicit ReviewPanelDriver(std::unique_ptr<ProductionReviewPanel> panel);

  ProductionReviewPanel& panel() const { return *panel_; }
  // Both steps see this time from now on.
  void setNow(std::int64_t now) const;

  template <typename T = QWidget>
  T* find(const std::string& suffix) const {
    return panel_->findChild<T*>(QString::fromStdString(key_ + "-" + suffix));
  }
  ProductionTextField* field(const std::string& name) const;
  void fill(const Inputs& inputs) const;
  // The current texts of the fields named in `names`.
  Inputs texts(const Inputs& names) const;
  // Shown to the user, as far as the panel decides.
  bool shown(const std::string& suffix) const;
  bool enabled(const std::string& suffix) const;

  // Presses a button the user can reach; false when it is hidden or disabled.
  bool press(const std::string& suffix) const;
  // Clicks the confirmation; false when it is hidden or did not become ticked.
  bool tick() const;
  bool ticked() const;
  // Reviews, ticks and signs; whether a result is shown.
  bool reviewAndSign() const;
  // Selects the first character of a field with the keyboard and types over it.
  void typeOneCharacter(const std::string& name) const;

  QString reviewed() const;
  QString result() const;
  // The status line's text while it is shown, in its place or by the outcome line that says it.
  QString status() const;
  // Nothing of a review, a tick or a result is left, and signing is disabled.
  bool empty() const;

 private:
  std::unique_ptr<ProductionReviewPanel> owned_;
  ProductionReviewPanel* panel_;
  std::string key_;
};

}  // namespace zel::test
