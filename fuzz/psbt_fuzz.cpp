// EscrowPsbt parse and serialise are exact inverses. The first input byte picks the form: odd
// reads the rest as PSBT text, even encodes the rest as base64 first, so mutations reach the
// maps as well as the text rules.
#include "fuzz/fuzz_support.h"
#include "zel_market_escrow_lab/escrow_signer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zel;
  if (size == 0) return 0;
  const ByteView rest(data + 1, size - 1);
  const std::string text =
      (data[0] & 1) ? std::string(fuzz::asText(data + 1, size - 1)) : base64Encode(rest);
  std::optional<EscrowPsbt> psbt;
  if (!fuzz::accepted([&] { psbt.emplace(EscrowPsbt::parse(text)); })) return 0;

  const std::string written = psbt->serialize();
  fuzz::require(written == text, "serialise after parse gives the text back");
  fuzz::require(psbt->inputMaps().size() == 1 && psbt->transaction().inputs.size() == 1,
                "one escrow input");
  fuzz::require(!psbt->outputMaps().empty() && psbt->outputMaps().size() <= 2 &&
                    psbt->outputMaps().size() == psbt->transaction().outputs.size(),
                "one output map per output, at most two");
  fuzz::require(psbt->transaction().serialize() == psbt->unsignedTransaction(),
                "the unsigned transaction is held byte for byte");
  std::optional<EscrowPsbt> again;
  if (!fuzz::accepted([&] { again.emplace(EscrowPsbt::parse(written)); })) {
    fuzz::violated("a written PSBT reads back");
  }
  fuzz::require(again->serialize() == written, "a written PSBT is a fixed point");
  return 0;
}
