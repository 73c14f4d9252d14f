// The rehearsal market: plays the seller and the market of one order so that the whole
// exchange with the buyer's signer can be tried on one machine. Never linked into the signer.
#include <iostream>
#include <string>
#include <vector>

#include "rehearsal_market/market_tool.h"
#include "rehearsal_market/order_folder.h"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv, argv + argc);
  try {
    const zel::rehearsal::MarketSetup setup = zel::rehearsal::rehearsalSetup();
    return zel::rehearsal::runMarketTool(args, std::cin, std::cout, std::cerr, setup);
  } catch (const std::exception& failure) {
    std::cerr << "Refused: " << failure.what() << "\n";
    return zel::rehearsal::refused;
  }
}
