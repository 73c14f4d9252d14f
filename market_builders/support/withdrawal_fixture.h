#pragma once
// Withdrawal requests for tests, built the way the market website builds them: a parent
// transaction paying a P2WPKH output of a fixed identity key, and a request whose derived members
// (parent id, amounts, unsigned transaction, request hash) are recomputed from the inputs below.
// Change one input or edit the request through a hook, and everything that depends on it follows,
// so a negative case breaks exactly one rule. Scripts, ids, addresses and the withdrawal bytes are
// made here on their own; only the crypto wrappers, the transaction codec and the canonical writer
// are shared with the code under test.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/test_settings.h"
#include "zel_escrow_rehearsal/documents/shared_order.h"
#include "zel_market_escrow_lab/crypto.h"
#include "zel_market_escrow_lab/transaction.h"

namespace zel::test {

// Mainnet examples of BIP 173 with their output scripts.
inline constexpr std::string_view kKeyHashAddress = "bc1qw508d6qejxtdg4y5r3zarvary0c5xw7kv8f3t4";
inline constexpr std::string_view kKeyHashScript = "0014751e76e8199196d454941c45d1b3a323f1433bd6";
inline constexpr std::string_view kScriptHashAddress =
    "bc1qrp33g0q5c5txsp9arysrx4k6zdkfs4nce4xj0gdcccefvpysxf3qccfmv3";
inline constexpr std::string_view kScriptHashScript =
    "00201863143c14c5166804bd19203356da136c985678cd4d27a1b8c6329604903262";

// The checksum constants of BIP 173 (bech32) and BIP 350 (bech32m).
enum class Checksum : std::uint32_t { bech32 = 1, bech32m = 0x2bc830a3 };
// 5-bit groups of bytes, the last one padded with zero bits.
std::vector<std::uint8_t> fiveBitGroups(ByteView bytes);
// hrp, "1", the data values and their checksum.
std::string bech32Encode(std::string_view hrp, const std::vector<std::uint8_t>& data,
                         Checksum checksum);
// A witness program as an address, for addresses no published example covers.
std::string segwitAddress(std::string_view hrp, unsigned version, ByteView program,
                          Checksum checksum = Checksum::bech32);
// The output script of a lowercase mainnet bech32 address of witness version 0 with a 20- or
// 32-byte program, the only kind a withdrawal may pay; nothing for any other text.
std::optional<std::string> segwitScriptOf(std::string_view address);

class WithdrawalFixture {
 public:
  using Edit = std::function<void(Json&)>;
  using ParentEdit = std::function<void(Transaction&)>;

  // Inputs; change them before building.
  BuildSettings settings = testSettings();
  std::size_t parentInputs = 1;
  std::size_t parentOutputs = 2;
  std::uint32_t vout = 1;  // the identity's output; every other output pays someone else
  std::uint64_t valueSats = 100000;
  std::uint64_t feeSats = 500;
  bool witnessParent = false;  // the parent in its BIP 144 form, witnesses included
  std::string destination{kKeyHashAddress};
  std::string destinationScript{kKeyHashScript};

  // What the user types or copies beside the request; unset parts follow the request.
  struct Typed {
    std::optional<std::string> destination;
    std::optional<std::string> hash;
    std::optional<std::string> publicKey;
  } typed;
  std::string maximumFee = "1000";
  // Pads the request text with trailing spaces up to this length, when longer than the text.
  std::size_t padTextTo = 0;

  std::string typedDestination() const { return typed.destination.value_or(destination); }
  std::string copiedHash() const;
  std::string givenPublicKey() const { return typed.publicKey.value_or(identityPublicKey()); }

  // Hooks.
  ParentEdit editParent;  // on the assembled parent, before its hex and id are taken
  Edit editRequest;       // before requestHash is computed
  Edit editHashed;        // after requestHash is set, so it no longer covers the change

  static const PrivateKey& identityKey();
  static std::string identityPublicKey();
  // 0014 followed by HASH160 of the identity key.
  static std::string ownScript();
  static std::string ownAddress();

  Transaction parent() const;
  std::string parentHex() const;
  // Display-order id over the parent's form without witnesses.
  std::string parentId() const;
  // The unsigned withdrawal transaction spending the identity's output.
  Bytes unsignedBytes() const;
  Json request() const;
  // The request as the website sends it: compact, member order as built, then the padding.
  std::string requestText() const;
  // The key-hash script code a withdrawal signature commits to.
  static Bytes scriptCode();
};

}  // namespace zel::test
