#pragma once
// One rehearsal order run in-process: the market tool on a temporary order folder with a clock
// the test sets, and the buyer's signer as its document layer (a verified session holding a
// test key), which opens the tool's request files and approves them.
#include <QTemporaryDir>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "rehearsal_market/order_record.h"
#include "support/identity_fixture.h"
#include "zel_escrow_rehearsal/documents/shared_order.h"

namespace zel::test {

class RehearsalRun {
 public:
  struct Result {
    int code = -1;
    std::string out;
    std::string err;
  };

  RehearsalRun();
  ~RehearsalRun();

  // The clock of the tool and of the signer, milliseconds since the epoch.
  std::int64_t now = 1767225600000;

  // The tool with these arguments after the program name: {step, folder, ...}.
  Result run(std::vector<std::string> args, const std::string& pasted = {});
  // A step on the run's order folder.
  Result step(const std::string& name, std::vector<std::string> rest = {},
              const std::string& pasted = {});

  std::string folder() const;
  std::string path(std::string_view name) const;
  std::string read(std::string_view name) const;
  // Writes a file beside the order folder (for approvals handed over as files).
  std::string write(std::string_view name, std::string_view text) const;

  // The buyer's signer: its enrollment, and its approval of a request file of the folder.
  std::string enrollment() const;
  std::string buyerKey() const;
  Json approve(std::string_view requestFile) const;
  // The signer's transfer code of a request file, as the panel shows it.
  std::string signerCode(std::string_view requestFile) const;
  // The return link the signer asks the browser to open for the approval.
  std::string returnLink(const Json& approval) const;
  // Accepts an approval handed over as a saved file.
  Result accept(const Json& approval);

  // Every step up to and including the named one, each approved by the signer and accepted.
  void through(std::string_view last);

  const rehearsal::MarketSetup& setup() const { return setup_; }

 private:
  QTemporaryDir dir_;
  rehearsal::MarketSetup setup_;
  std::unique_ptr<VerifiedSession> signer_;
  int files_ = 0;
};

// A test buyer key, distinct from every builder key.
const PrivateKey& rehearsalBuyerKey();

}  // namespace zel::test
