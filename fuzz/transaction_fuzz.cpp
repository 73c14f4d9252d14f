// The transaction codec reads back exactly what it writes: a canonical transaction serialises to
// its input, whatever the lenient prefix reader accepts writes in a form the strict reader takes
// back unchanged, and the same holds after the inputs or witnesses are dropped.
#include "fuzz/fuzz_support.h"
#include "zel_market_escrow_lab/transaction.h"

namespace {

using namespace zel;

// Either the writer refuses the transaction, or the reader gives back the very same bytes.
void writesWhatItReads(const Transaction& tx) {
  Bytes written;
  if (!fuzz::accepted([&] { written = tx.serialize(); })) return;
  Transaction back;
  if (!fuzz::accepted([&] { back = Transaction::parse(written); })) {
    fuzz::violated("the codec reads back what it writes");
  }
  fuzz::require(back.serialize() == written, "a written transaction reads back unchanged");
  fuzz::require(back.txid() == tx.txid(), "the id survives a round trip");
  fuzz::require(back.inputs.size() == tx.inputs.size() && back.outputs.size() == tx.outputs.size(),
                "counts survive a round trip");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const ByteView bytes(data, size);
  Transaction strict;
  if (fuzz::accepted([&] { strict = Transaction::parse(bytes); })) {
    const Bytes written = strict.serialize();
    fuzz::require(written.size() == size && std::equal(written.begin(), written.end(), data),
                  "a parsed transaction serialises to its input");
  }

  std::size_t used = 0;
  Transaction lenient;
  if (!fuzz::accepted([&] { lenient = Transaction::readPrefix(bytes, used); })) return 0;
  fuzz::require(used <= size, "the prefix reader stays inside its input");
  writesWhatItReads(lenient);

  Transaction bare = lenient;
  bare.witnesses.reset();
  writesWhatItReads(bare);
  bare.inputs.clear();
  writesWhatItReads(bare);
  Transaction noOutputs = lenient;
  noOutputs.outputs.clear();
  writesWhatItReads(noOutputs);
  return 0;
}
