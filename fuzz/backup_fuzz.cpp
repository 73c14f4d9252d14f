// The backup pre-checks: inspect and checkRecovery agree on every text, and each lets only its
// own failure kinds escape (inspect the recovery-data or member-set mismatch, checkRecovery the
// five pre-check problems). An invalid passphrase always decides first.
#include "fuzz/fuzz_support.h"
#include "support/market_fixture.h"
#include "zel_escrow_rehearsal/documents/production_identity.h"

namespace {

using namespace zel;

constexpr std::string_view kPassphrase = "fuzz passphrase, sixteen+ bytes";
constexpr std::string_view kShortPassphrase = "fifteen bytes!!";

// True when inspect accepted; aborts on any failure but its own.
bool inspected(std::string_view text, const BuildSettings& settings) {
  try {
    ProductionIdentity::inspect(text, settings);
    return true;
  } catch (const FormatFailure& failure) {
    const std::string_view message = failure.what();
    fuzz::require(
        message == kRecoveryDataInvalid || message == "Production contract review mismatch.",
        "inspect fails only with the recovery-data or member-set mismatch");
  } catch (const std::exception& other) {
    std::fprintf(stderr, "foreign exception: %s\n", other.what());
    fuzz::violated("inspect lets only its own failures escape");
  }
  return false;
}

// The problem checkRecovery reported, or none when it passed.
std::optional<IdentityProblem> precheck(std::string_view text, std::string_view passphrase,
                                        const BuildSettings& settings) {
  try {
    ProductionIdentity::checkRecovery(text, passphrase, settings);
    return std::nullopt;
  } catch (const IdentityFailure& failure) {
    return failure.problem();
  } catch (const std::exception& other) {
    std::fprintf(stderr, "foreign exception: %s\n", other.what());
    fuzz::violated("checkRecovery lets only identity failures escape");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const BuildSettings settings = test::fixtureSettings();
  const std::string_view text = fuzz::asText(data, size);
  const bool inspectPassed = inspected(text, settings);
  const std::optional<IdentityProblem> problem = precheck(text, kPassphrase, settings);
  fuzz::require(inspectPassed == !problem.has_value(), "inspect and checkRecovery agree");
  if (problem) {
    fuzz::require(*problem == IdentityProblem::backup || *problem == IdentityProblem::format ||
                      *problem == IdentityProblem::role || *problem == IdentityProblem::origin,
                  "a valid passphrase gives only backup, format, role or origin");
  }
  fuzz::require(precheck(text, kShortPassphrase, settings) == IdentityProblem::passphrase,
                "the passphrase rule decides first");
  return 0;
}
