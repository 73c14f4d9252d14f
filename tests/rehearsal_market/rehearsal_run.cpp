/*
 * Plays both sides of an order in one process. Arguments go to the market tool with string streams
 * in place of its console, and its exit code and output come back as a Result. The request files
 * the tool leaves in the order folder are then read, parsed and approved by the signer's session,
 * and the approval goes back through the accept step. Tool and signer share one clock and one set
 * of build settings.
 */
#include "rehearsal_run.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "rehearsal_market/market_steps.h"
#include "rehearsal_market/market_tool.h"
#include "support/withdrawal_fixture.h"
#include "zel_escrow_desktop/public_transfer.h"
#include "zel_escrow_rehearsal/session/production_transfer.h"

namespace zel::test {

const PrivateKey& rehearsalBuyerKey() {
  static const PrivateKey key = [] {
    // Hashing a fixed text gives the same 32-byte key on every run, so results that depend on the
    // buyer key are repeatable.
    auto made = PrivateKey::fromBytes(sha256(asBytes("rehearsal test buyer")));
    if (!made) throw std::logic_error("test key");
    return std::move(*made);
  }();
  return key;
}

RehearsalRun::RehearsalRun() : setup_(rehearsal::rehearsalSetup()) {
  // Reads the public field at each call, so a test that changes now moves the tool's clock at
  // once, even between two steps.
  setup_.now = [this] { return now; };
  signer_ = verifiedSession(rehearsalBuyerKey(), setup_.settings);
}

RehearsalRun::~RehearsalRun() = default;

RehearsalRun::Result RehearsalRun::run(std::vector<std::string> args, const std::string& pasted) {
  args.insert(args.begin(), "zel_rehearsal_market");
  std::istringstream in(pasted);
  std::ostringstream out;
  std::ostringstream err;
  Result result;
  result.code = rehearsal::runMarketTool(args, in, out, err, setup_);
  result.out = out.str();
  result.err = err.str();
  return result;
}

// The folder goes in first and the name in front of it, so accept with one file reaches the tool
// as zel_rehearsal_market, accept, folder, file.
RehearsalRun::Result RehearsalRun::step(const std::string& name, std::vector<std::string> rest,
                                        const std::string& pasted) {
  rest.insert(rest.begin(), folder());
  rest.insert(rest.begin(), name);
  return run(std::move(rest), pasted);
}

std::string RehearsalRun::folder() const {
  return dir_.filePath("order").toStdString();
}

std::string RehearsalRun::path(std::string_view name) const {
  return folder() + "/" + std::string(name);
}

// A file that does not exist reads as an empty string, not as an error.
std::string RehearsalRun::read(std::string_view name) const {
  std::ifstream in(path(name), std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string RehearsalRun::write(std::string_view name, std::string_view text) const {
  const std::string file = dir_.filePath(QString::fromUtf8(name.data(), name.size())).toStdString();
  // The temporary stream closes at the end of this statement, so the text is on file before the
  // path is handed to the tool.
  std::ofstream(file, std::ios::binary) << text;
  return file;
}

std::string RehearsalRun::enrollment() const {
  return compactText(signer_->session.enrollment());
}

std::string RehearsalRun::buyerKey() const {
  return rehearsalBuyerKey().publicKey().hex();
}

Json RehearsalRun::approve(std::string_view requestFile) const {
  const std::string text = read(requestFile);
  const ProductionTransfer transfer = ProductionTransfer::parse(text, signer_->session, now);
  return transfer.approve(signer_->session, now);
}

std::string RehearsalRun::signerCode(std::string_view requestFile) const {
  return ProductionTransfer::parse(read(requestFile), signer_->session, now).code();
}

std::string RehearsalRun::returnLink(const Json& approval) const {
  const std::string envelope = DesktopPublicTransfer::returnEnvelope(compactText(approval));
  const QUrl link = DesktopPublicTransfer::returnUri(envelope, setup_.settings);
  return link.toString(QUrl::FullyEncoded).toStdString();
}

RehearsalRun::Result RehearsalRun::accept(const Json& approval) {
  // The counter rises before use, giving approval-1.json, then approval-2.json, so no approval
  // overwrites an earlier one.
  const std::string file =
      write("approval-" + std::to_string(++files_) + ".json", compactText(approval));
  return step("accept", {file});
}

// Throws with the tool's error text at the first step that does not exit with 0. A name that is
// not in the list never matches, so all five stages run.
void RehearsalRun::through(std::string_view last) {
  const auto must = [](const Result& result, std::string_view what) {
    if (result.code != 0) throw std::logic_error(std::string(what) + ": " + result.err);
  };
  must(step("connect", {enrollment()}), "connect");
  for (const std::string_view name : {"connect", "contract", "funding", "refund", "withdrawal"}) {
    // Connect was issued above because it needs the enrollment, so its first pass only approves
    // and accepts. The withdrawal request comes from a step named withdraw, which also takes the
    // payout address.
    if (name != "connect") {
      const Result issued = name == "withdrawal" ? step("withdraw", {std::string(kKeyHashAddress)})
                                                 : step(std::string(name));
      must(issued, name);
    }
    must(accept(approve(rehearsal::requestFileName(name))), name);
    if (name == last) return;
  }
}

}  // namespace zel::test
