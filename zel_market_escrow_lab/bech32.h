#pragma once
// Native segregated-witness addresses of witness version 0 (BIP 173 bech32): the one encoder the
// signer shows addresses with and the one decoder it reads typed addresses with. An encoding,
// not cryptography: nothing here is secret.
#include <optional>
#include <string>
#include <string_view>

#include "zel_market_escrow_lab/encoding.h"

namespace zel {

// The human-readable part of the chain's main network.
inline constexpr std::string_view kMainnetAddressPrefix = "bc";

// The lowercase address of a 20- or 32-byte version 0 program; std::invalid_argument for any
// other program length or a prefix that is not lowercase ASCII letters.
std::string segwitV0Address(std::string_view prefix, ByteView program);
// The program of a lowercase version 0 bech32 address with this prefix and a 20- or 32-byte
// program, at most 90 characters; nothing for anything else (upper case, another prefix,
// another version, the bech32m constant, a bad checksum or padding).
[[nodiscard]] std::optional<Bytes> segwitV0Program(std::string_view prefix,
                                                   std::string_view address);
// The mainnet address of a pay-to-witness-script-hash output script (0x00 0x20 and 32 bytes,
// as lowercase hex); nothing for any other script.
[[nodiscard]] std::optional<std::string> p2wshAddress(std::string_view scriptPubKeyHex);

}  // namespace zel
