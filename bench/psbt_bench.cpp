// PSBT parse and write-back of a text near the size of the largest payout request, compared with
// the base64 decode and encode of the same text that any reader has to do.
#include <benchmark/benchmark.h>

#include <string>

#include "zel_market_escrow_lab/escrow_signer.h"

namespace {

using zel::Bytes;

// Writes the low byte first: 150000 is 0x0249F0, so width 8 gives F0 49 02 and five zeros. A width
// above 8 would shift by 64 bits or more, which is undefined.
void appendLe(Bytes& out, std::uint64_t value, std::size_t width) {
  for (std::size_t i = 0; i < width; ++i) out.push_back(static_cast<std::uint8_t>(value >> 8 * i));
}

// The key includes its leading type byte and must not be empty, because a zero key length is what
// ends a PSBT map.
void appendEntry(Bytes& out, const Bytes& key, const Bytes& value) {
  zel::appendCompactSize(out, key.size());
  out.insert(out.end(), key.begin(), key.end());
  zel::appendCompactSize(out, value.size());
  out.insert(out.end(), value.begin(), value.end());
}

Bytes filled(std::size_t count, std::uint32_t seed) {
  Bytes out(count);
  for (std::size_t i = 0; i < count; ++i) {
    seed = seed * 1103515245u + 12345u;
    out[i] = static_cast<std::uint8_t>(seed >> 16);
  }
  return out;
}

// About 75 kB of PSBT bytes, 100 kB of text: an escrow input with many derivation entries and
// two signatures, and two outputs with large proprietary values.
std::string roundTripText() {
  zel::Transaction tx;
  tx.version = zel::littleEndianBytes32(2);
  tx.inputs.resize(1);
  tx.inputs[0].previousHash = zel::sha256(filled(32, 1));
  tx.inputs[0].sequence = zel::littleEndianBytes32(0xfffffffd);
  // A version 0 witness program: two prefix bytes and a 32-byte hash, 34 in all. The hash covers
  // filled(105, 2), the same bytes stored below as the witness script, so the two must change
  // together.
  const Bytes escrowScript = [] {
    Bytes script{0x00, 0x20};
    const zel::Hash32 hash = zel::sha256(filled(105, 2));
    script.insert(script.end(), hash.begin(), hash.end());
    return script;
  }();
  tx.outputs.push_back({120000, escrowScript});
  tx.outputs.push_back({29000, Bytes(22, 0x14)});

  Bytes out{0x70, 0x73, 0x62, 0x74, 0xff};
  appendEntry(out, {0x00}, tx.serialize());
  out.push_back(0x00);

  Bytes utxo;
  appendLe(utxo, 150000, 8);
  zel::appendCompactSize(utxo, escrowScript.size());
  utxo.insert(utxo.end(), escrowScript.begin(), escrowScript.end());
  // The spent output: an 8-byte amount, a length byte and the 34-byte script, 43 bytes together.
  appendEntry(out, {0x01}, utxo);
  appendEntry(out, {0x05}, filled(105, 2));
  appendEntry(out, {0x03}, {0x21, 0x00, 0x00, 0x00});
  // Each entry takes 1 + 34 + 1 + 20 = 56 bytes, so 600 of them add 33,600. The seed varies with i
  // because a PSBT map may not repeat a key.
  for (std::uint32_t i = 0; i < 600; ++i) {
    Bytes key{0x06};
    const Bytes point = filled(33, 100 + i);
    key.insert(key.end(), point.begin(), point.end());
    appendEntry(out, key, filled(20, 5000 + i));
  }
  out.push_back(0x00);

  appendEntry(out, {0xfc, 0x01}, filled(30000, 3));
  out.push_back(0x00);
  // The 7 bytes are the last entry's key length (1), key (2) and value length (3), plus the
  // closing zero (1). The total is then exactly 75,000 bytes, or 100,000 base64 characters without
  // padding. The 3-byte length holds for values of 253 to 65,535 bytes, and the subtraction would
  // wrap if the earlier parts outgrew the target.
  const std::size_t filler = 75000 - out.size() - 7;
  appendEntry(out, {0xfc, 0x02}, filled(filler, 4));
  out.push_back(0x00);
  return zel::base64Encode(out);
}

void BM_psbt_roundtrip_100k(benchmark::State& state) {
  const std::string text = roundTripText();
  // Checked once before timing; after SkipWithError the loop below runs no iterations.
  if (zel::EscrowPsbt::parse(text).serialize() != text) state.SkipWithError("not a round trip");
  for (auto _ : state) {
    std::string again = zel::EscrowPsbt::parse(text).serialize();
    benchmark::DoNotOptimize(again);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_psbt_roundtrip_100k);

void BM_psbt_base64_floor_100k(benchmark::State& state) {
  const std::string text = roundTripText();
  for (auto _ : state) {
    // The decoded value is dereferenced directly because the text comes from base64Encode.
    std::string again = zel::base64Encode(*zel::base64Decode(text));
    benchmark::DoNotOptimize(again);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_psbt_base64_floor_100k);

}  // namespace
