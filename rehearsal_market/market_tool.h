#pragma once
// The command line of the rehearsal market: one step of one order per run.
#include <istream>
#include <ostream>
#include <string>
#include <vector>

#include "rehearsal_market/order_record.h"

namespace zel::rehearsal {

enum ExitCode : int { done = 0, refused = 1, usage = 2, broken = 3 };

// args[0] is the program as the user started it. Prints the step's results to out and refusals
// to err; pasted text is read from in.
int runMarketTool(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
                  std::ostream& err, const MarketSetup& setup);

// This build's market: the compiled settings, the published rehearsal market key and the system
// clock. Refuses a build whose settings do not trust that key.
MarketSetup rehearsalSetup();

// The published private key of the rehearsal market, as lowercase hex.
const char* rehearsalMarketPrivateKey();

}  // namespace zel::rehearsal
