#pragma once
// The pattern every manual review section follows: fields whose every edit drops the review, a
// review step that parses without signing, an explicit tick, an approval step that signs through
// the session, a result with a copy button and one status line. A lock of the screen or a switch
// to another application drops review, tick and result; the field texts stay.
#include <QString>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "zel_escrow_rehearsal/screens/production_widgets.h"
#include "zel_escrow_rehearsal/documents/shared_order.h"

namespace zel {

class ProductionIdentitySession;


// Whole milliseconds since the epoch.
using ReviewClock = std::function<std::int64_t()>;
std::int64_t systemNowMs();

class ProductionReviewPanel : public ProductionPanel {
  Q_OBJECT
 public:
  // One text field: its identifier is the panel's key, "-" and the name.
  struct Field {
    const char* name;
    const char* label;
    int maxLength;  // UTF-16 code units
    int lines;
    const char* initial = "";
  };
  // Everything a panel shows; the identifiers are derived from `key`.
  struct Texts {
    const char* key;  // "funding" gives "funding-panel", "funding-review", ...
    const char* heading;
    const char* intro;
    std::vector<Field> fields;
    const char* clear;
    const char* review;
    const char* confirm;
    const char* sign;
    const char* copy;
    const char* reviewFailed;
    const char* signSucceeded;
    const char* signFailed;
    const char* unconfirmed;  // internal refusal of an approval without review or tick
  };
  // The field texts of one step by name, as UTF-8.
  using Inputs = std::map<std::string, std::string>;
  // What a successful review shows: the document's display text, optionally the escrow's
  // deposit address, a line and a warning below it.
  struct Reviewed {
    std::string display;
    QString note;
    QString warning;
    QString address = {};
  };

  ~ProductionReviewPanel() override;

  void setLockEpoch(std::uint64_t epoch) override;
  void refresh() override;
  void forgetFailure() override;
  // Both steps read the time from here; the system clock unless a test sets another.
  void setClock(ReviewClock clock);

 protected:
  ProductionReviewPanel(ProductionIdentitySession& session, Texts texts, std::uint64_t lockEpoch,
                        QWidget* parent);

  ProductionIdentitySession& session() const noexcept { return session_; }
  // The unlocked identity's public key; the steps run only while it is unlocked and verified.
  std::string ownPublicKey() const;

  // Parses the inputs with the document's own parser, without signing. Throws on any refusal.
  virtual Reviewed reviewInputs(const Inputs& inputs, std::int64_t now) const = 0;
  // Signs the inputs through the session. Throws on any refusal.
  virtual Json signInputs(const Inputs& inputs, bool confirmed, std::int64_t now) const = 0;

 private:
  struct Controls;
  struct Shown {
    QString display;
    QString note;
    QString warning;
    QString address;
  };

  void build();
  void buildFields();
  void buildSteps();
  void buildResult();
  void connectControls();

  void invalidate();
  void runReview();
  void runApproval();
  void clearFields();
  void onApplicationState(Qt::ApplicationState state);
  void setStatus(const char* text, ProductionStatusLine::Tone tone);
  bool verified() const;
  Inputs readInputs() const;

  ProductionIdentitySession& session_;
  const Texts texts_;
  std::uint64_t lockEpoch_;
  ReviewClock clock_ = systemNowMs;

  std::optional<Shown> review_;
  bool confirmed_ = false;
  QString result_;
  QString status_;
  ProductionStatusLine::Tone tone_ = ProductionStatusLine::Tone::neutral;

  std::unique_ptr<Controls> ui_;
};

}  // namespace zel
