// destinationScript: an accepted address is the canonical encoding of its program. The program
// read from the script is encoded again by the fixture's independent bech32 writer, which must
// give back the very same text.
#include "fuzz/fuzz_support.h"
#include "support/withdrawal_fixture.h"
#include "zel_escrow_rehearsal/documents/production_withdrawal.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zel;
  const std::string address(fuzz::asText(data, size));
  std::string script;
  if (!fuzz::accepted([&] { script = ProductionWithdrawalReview::destinationScript(address); })) {
    return 0;
  }
  const std::optional<Bytes> bytes = hexDecode(script);
  fuzz::require(bytes.has_value(), "the script is lowercase hex");
  fuzz::require(
      (bytes->size() == 22 && (*bytes)[1] == 0x14) || (bytes->size() == 34 && (*bytes)[1] == 0x20),
      "a version 0 program of 20 or 32 bytes");
  fuzz::require((*bytes)[0] == 0x00, "witness version 0");
  const ByteView program(bytes->data() + 2, bytes->size() - 2);
  fuzz::require(test::segwitAddress("bc", 0, program) == address,
                "an accepted address is the canonical encoding of its program");
  return 0;
}
