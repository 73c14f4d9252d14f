#pragma once
// What the user hands back from the signer: the return link the browser was asked to open, a
// saved approval file, or either pasted. The outer layers are checked here (the market's return
// page, the percent encoding, the return envelope, the size limits); the approval inside is
// checked by its step.
#include <optional>
#include <string>
#include <string_view>

#include "rehearsal_market/check_list.h"
#include "zel_escrow_rehearsal/documents/shared_order.h"

namespace zel::rehearsal {

inline constexpr std::string_view kReturnPath = "/market/signer-return#";
inline constexpr std::size_t kApprovalLimit = 24000;  // UTF-8 bytes of an approval
inline constexpr std::size_t kReturnLinkLimit = 32000;

// The approval object inside the input.
Json approvalFromInput(CheckList& checks, std::string_view input, const BuildSettings& settings);

// The bytes behind %XX escapes (either case of hex digit); nothing for a broken escape.
std::optional<std::string> percentDecode(std::string_view text);

// The text without white space at either end (a pasted link ends with a line break).
std::string_view trimmed(std::string_view text);

}  // namespace zel::rehearsal
