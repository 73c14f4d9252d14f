#pragma once
// One funded 2-of-3 escrow and its unsigned payout, assembled byte by byte from the transaction
// codec and the key primitives (never through the PSBT writer), so a test changes exactly one
// field and builds the PSBT text again.
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "zel_market_escrow_lab/crypto.h"
#include "zel_market_escrow_lab/escrow_signer.h"
#include "zel_market_escrow_lab/transaction.h"

namespace zel::test {

struct PsbtEntry {
  Bytes key;  // type byte and key data
  Bytes value;
};

Bytes concat(Bytes a, const Bytes& b);
Bytes littleEndianBytes(std::uint64_t value, std::size_t width);

// Strict DER of r and s given as 32 big-endian bytes each.
Bytes derSignature(const Hash32& r, const Hash32& s);

// The same signature with S replaced by n - S: valid, but not the low-S form signers must give.
Bytes highSTwin(ByteView lowSDer);

class EscrowPsbtFixture {
 public:
  EscrowPsbtFixture();

  // Party keys in ascending order of their public keys, the order of the witness script.
  const std::vector<PrivateKey>& keys() const { return keys_; }
  const std::vector<std::string>& publicKeys() const { return publicKeys_; }
  const Bytes& witnessScript() const { return witnessScript_; }
  std::string witnessScriptHex() const;
  // P2WSH output script of a witness script.
  static Bytes escrowScript(const Bytes& witnessScript);
  // 0x52, three 0x21-prefixed keys in the given order, 0x53 0xae.
  static Bytes multisigScript(const std::vector<std::string>& keysHex);

  // The deposit transaction and the payout that spends its escrow output.
  Transaction funding;
  std::uint32_t depositOutput = 1;
  std::uint64_t depositSats = 150000;
  Transaction spend;

  // Input map in PSBT order; it starts as witness UTXO, sighash type, witness script.
  std::vector<PsbtEntry> input;
  // One map per output; empty unless a test fills one.
  std::vector<std::vector<PsbtEntry>> outputMaps;

  Bytes witnessUtxo(std::uint64_t sats) const;
  Bytes witnessUtxo(std::uint64_t sats, const Bytes& script) const;
  // Replaces the entry of that key in place, or appends it.
  void setInput(const Bytes& key, const Bytes& value);
  void removeInput(const Bytes& key);

  std::string outpoint() const;
  EscrowFundingSet fundingSet() const;
  std::string transactionHash() const;
  // The unified digest of the payout's input, as every escrow party computes it.
  Hash32 digest() const;

  Bytes partialSignatureKey(std::size_t party) const;
  // The party's digest signature with the hash type 0x21 appended.
  Bytes partialSignature(std::size_t party) const;
  // The same signature with s replaced by n - s: valid, but not in the signer's low-S form.
  Bytes highSPartialSignature(std::size_t party) const;
  void addSignature(std::size_t party) {
    setInput(partialSignatureKey(party), partialSignature(party));
  }

  std::string text() const;

 private:
  std::vector<PrivateKey> keys_;
  std::vector<std::string> publicKeys_;
  Bytes witnessScript_;
};

// Private keys and public keys outside the escrow.
PrivateKey strangerKey();

}  // namespace zel::test
