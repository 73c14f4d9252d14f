#pragma once
// The pattern every manual review section follows: fields whose every edit drops the review, a
// review step that parses without signing, an explicit tick, an approval step that signs through
// the session, a result with a copy button and one status line. A lock of the screen or a switch
// to another application drops review, tick and result; the field texts stay. A panel may instead
// report into its host's result area and status line (the contract review does, beside the
// enrollment), through the hooks of `Host`.
#include <QString>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zel_escrow_rehearsal/documents/shared_order.h"
#include "zel_escrow_rehearsal/screens/production_panel.h"
#include "zel_escrow_rehearsal/screens/production_widgets.h"

namespace zel {

class ProductionIdentitySession;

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
    // Identifiers other than the key, "-" and the part, by part: "panel", "clear", "review",
    // "status", "reviewed", "reviewed-note", "reviewed-warning", "confirm", "sign", "result",
    // "copy".
    std::vector<std::pair<std::string, std::string>> keys = {};
  };
  // A host whose result area and status line the panel shares: the panel then builds neither.
  // An edit drops the shown result but leaves the host's status alone, which is the host's.
  struct Host {
    std::function<void(const QString& result)> showResult;  // empty: no result
    std::function<void(const QString& text, ProductionStatusLine::Tone tone)> report;
    // While false (the host is busy), the panel's fields and buttons are disabled.
    std::function<bool()> idle;
    // A step changed what the host shows: the host redraws.
    std::function<void()> changed;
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
  // Drops review, tick and result as an edit does; for a host whose own step failed.
  void discardReview();

 protected:
  ProductionReviewPanel(ProductionIdentitySession& session, Texts texts, std::uint64_t lockEpoch,
                        QWidget* parent);
  ProductionReviewPanel(ProductionIdentitySession& session, Texts texts, Host host,
                        std::uint64_t lockEpoch, QWidget* parent);

  ProductionIdentitySession& session() const noexcept { return session_; }
  // The unlocked identity's public key; the steps run only while it is unlocked and verified.
  std::string ownPublicKey() const;
  ProductionTextField* field(std::string_view name) const;

  // Parses the inputs with the document's own parser, without signing. Throws on any refusal.
  virtual Reviewed reviewInputs(const Inputs& inputs, std::int64_t now) const = 0;
  // Signs the inputs through the session. Throws on any refusal.
  virtual Json signInputs(const Inputs& inputs, bool confirmed, std::int64_t now) const = 0;

 private:
  ProductionReviewPanel(ProductionIdentitySession& session, Texts texts, std::optional<Host> host,
                        std::uint64_t lockEpoch, QWidget* parent);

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

  QString keyOf(const std::string& part) const;
  void invalidate();
  void drop();
  void finishStep();
  void runReview();
  void runApproval();
  void clearFields();
  void onApplicationState(Qt::ApplicationState state);
  void setStatus(const char* text, ProductionStatusLine::Tone tone);
  void setResult(const QString& result);
  bool verified() const;
  Inputs readInputs() const;

  ProductionIdentitySession& session_;
  const Texts texts_;
  const std::optional<Host> host_;
  std::uint64_t lockEpoch_;

  std::optional<Shown> review_;
  bool confirmed_ = false;
  QString result_;
  QString status_;
  ProductionStatusLine::Tone tone_ = ProductionStatusLine::Tone::neutral;

  std::unique_ptr<Controls> ui_;
};

}  // namespace zel
