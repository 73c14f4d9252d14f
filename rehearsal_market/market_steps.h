#pragma once
// The steps of the exchange, as the market plays them for one order. An issuing step writes the
// next request file into the order folder and says what to do with it in the signer; accept
// checks an approval the signer returned and records it. A refused step writes nothing.
#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>

#include "rehearsal_market/order_folder.h"
#include "rehearsal_market/order_record.h"

namespace zel::rehearsal {

struct StepContext {
  const MarketSetup& setup;
  const OrderFolder& folder;
  std::ostream& out;
  // How the user started the tool and named the folder, for the hints of the next step.
  std::string program;
  std::string folderName;
};

// A new order for the buyer of the given enrollment, and its connect request.
void startOrder(const StepContext& context, std::string_view enrollmentInput);
void issueContract(const StepContext& context, OrderRecord& record);
void issueFunding(const StepContext& context, OrderRecord& record);
// "release" (undisputed), "refund" (disputed, decided by the market) or "split" (disputed, the
// seller keeps sellerAwardSats).
void issuePayout(const StepContext& context, OrderRecord& record, std::string_view kind,
                 std::uint64_t sellerAwardSats);
// The buyer's refund output, sent to the address.
void issueWithdrawal(const StepContext& context, OrderRecord& record, std::string_view address,
                     std::uint64_t feeSats);
// Checks the approval (a file's text, a return link, or either pasted) and records it.
void acceptApproval(const StepContext& context, OrderRecord& record, std::string_view input);
void printStatus(const StepContext& context, const OrderRecord& record);

// What to run next for the order, as far as it has come.
void printNext(const StepContext& context, const OrderRecord& record);
// A time as the user reads it: "14:05:09 UTC".
std::string clockText(std::int64_t millisecondsSinceEpoch);
// A word of a command line as it would be typed (quoted when it holds anything unusual).
std::string shellWord(std::string_view word);

// The request file's name for a step.
std::string requestFileName(std::string_view step);

}  // namespace zel::rehearsal
