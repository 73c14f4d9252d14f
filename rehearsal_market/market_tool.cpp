/*
 * Turns one command line into one step of an order and its outcome into an exit code. The step
 * name and argument count are checked against a table before the order folder is looked at, so a
 * mistyped command never reaches the disk. The folder is then opened as new for connect and as
 * existing for the other steps, and the step runs on the record read from it. Errors travel as
 * exceptions up to a single place that prints them and picks the code. The market's settings, key
 * and clock are built separately and passed in.
 */
#include "rehearsal_market/market_tool.h"

#include <chrono>
#include <optional>

#include "rehearsal_market/check_list.h"
#include "rehearsal_market/market_steps.h"
#include "rehearsal_market/order_folder.h"
#include "rehearsal_market/returned_approval.h"
#include "zel_escrow_desktop/build_settings.h"

namespace zel::rehearsal {
namespace {

constexpr std::uint64_t kDefaultWithdrawalFeeSats = 500;

// Not derived from std::exception, so only its own handler catches it. That handler adds the final
// period, so the text is given without one.
struct UsageError {
  std::string why;
};

void printUsage(std::ostream& out, const std::string& program) {
  const std::string p = "  " + shellWord(program);
  out << "Plays the seller and the market of one rehearsal order, one step per run.\n"
      << p << " connect  FOLDER ENROLLMENT     a new order for the buyer of the enrollment\n"
      << p << " accept   FOLDER APPROVAL       check an approval and record it\n"
      << p << " contract FOLDER                the contract request\n"
      << p << " funding  FOLDER                the funding (deposit terms) request\n"
      << p << " release  FOLDER                an undisputed release to the seller\n"
      << p << " refund   FOLDER                a disputed refund, decided by the market\n"
      << p << " split    FOLDER SELLER_SATS    a disputed split; the seller keeps SELLER_SATS\n"
      << p << " withdraw FOLDER ADDRESS [FEE]  the refund output to your wallet (fee "
      << kDefaultWithdrawalFeeSats << " sats)\n"
      << p << " status   FOLDER                where the order stands\n"
      << "ENROLLMENT and APPROVAL are a file, the JSON text itself, or - to paste it (end with\n"
         "Ctrl-D); APPROVAL may also be the return link the signer opened in the browser.\n";
}

// Takes 1 to 16 digits and nothing else. std::stoull alone would skip leading spaces, stop at
// trailing text and wrap "-1" to a huge number. Sixteen digits reach at most
// 9,999,999,999,999,999, which fits 64 bits, so the conversion cannot overflow.
std::uint64_t satsArgument(const std::string& text, const char* what) {
  const bool digits = !text.empty() && text.size() <= 16 &&
                      text.find_first_not_of("0123456789") == std::string::npos;
  if (!digits)
    throw UsageError{std::string(what) + " is a whole number of sats, not \"" + text + "\""};
  return std::stoull(text);
}

// A file, a link or JSON given on the command line, or "-" for pasted text.
std::string inputArgument(const std::string& argument, std::istream& in) {
  if (argument == "-") return readPasted(in);
  // Trimming serves only this test; the argument is passed on as given. A file whose name starts
  // with "{" can still be named as "./{...".
  const std::string_view start = trimmed(argument);
  if (start.starts_with("{") || start.starts_with("https://") || start.starts_with("http://")) {
    return argument;
  }
  return readInputFile(argument);
}

struct Command {
  std::string name;
  std::size_t least;  // arguments after the folder
  std::size_t most;
};

// A constexpr std::string cannot keep heap memory, so a step name must fit the string's inline
// buffer.
constexpr Command kCommands[] = {{"connect", 1, 1}, {"accept", 1, 1},   {"contract", 0, 0},
                                 {"funding", 0, 0}, {"release", 0, 0},  {"refund", 0, 0},
                                 {"split", 1, 1},   {"withdraw", 1, 2}, {"status", 0, 0}};

const Command& commandOf(const std::vector<std::string>& args) {
  if (args.size() < 3) throw UsageError{"give a step and an order folder"};
  for (const Command& command : kCommands) {
    if (command.name != args[1]) continue;
    // The program, step and folder are not counted: "withdraw FOLDER ADDRESS 700" has five words,
    // so rest is 2, the most that withdraw takes.
    const std::size_t rest = args.size() - 3;
    if (rest < command.least || rest > command.most) {
      throw UsageError{"wrong number of arguments for " + command.name};
    }
    return command;
  }
  throw UsageError{"unknown step \"" + args[1] + "\""};
}

// Relies on commandOf having checked the counts: args[3] is read without a further test where the
// table demands at least one argument.
void runStep(const std::vector<std::string>& args, std::istream& in, const StepContext& context) {
  const std::string& step = args[1];
  // Handled before the record is read, because a new order has no order file yet.
  if (step == "connect") {
    startOrder(context, inputArgument(args[3], in));
    return;
  }
  OrderRecord record = OrderRecord::read(context.folder.readOrder(), context.setup);
  if (step == "accept") {
    acceptApproval(context, record, inputArgument(args[3], in));
  } else if (step == "contract") {
    issueContract(context, record);
  } else if (step == "funding") {
    issueFunding(context, record);
  } else if (step == "release" || step == "refund") {
    // The award counts only for a split, so both of these pass 0.
    issuePayout(context, record, step, 0);
  } else if (step == "split") {
    issuePayout(context, record, step, satsArgument(args[3], "SELLER_SATS"));
  } else if (step == "withdraw") {
    const std::uint64_t fee =
        args.size() > 4 ? satsArgument(args[4], "FEE") : kDefaultWithdrawalFeeSats;
    issueWithdrawal(context, record, args[3], fee);
  } else {
    // Only status is left here; a step added to the table needs its own branch above, or it would
    // just print the status.
    printStatus(context, record);
  }
}

}  // namespace

int runMarketTool(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
                  std::ostream& err, const MarketSetup& setup) {
  const std::string program = args.empty() ? "zel_rehearsal_market" : args[0];
  if (args.size() == 2 && (args[1] == "help" || args[1] == "--help")) {
    printUsage(out, program);
    return done;
  }
  // ToolRefusal is a std::exception too, so its handler must stay before the general one;
  // otherwise a refusal would exit as broken (3) instead of refused (1).
  try {
    const Command& command = commandOf(args);
    const OrderFolder folder =
        command.name == "connect" ? OrderFolder::fresh(args[2]) : OrderFolder::existing(args[2]);
    runStep(args, in, StepContext{setup, folder, out, program, args[2]});
    return done;
  } catch (const UsageError& error) {
    err << "Usage error: " << error.why << ".\n";
    printUsage(err, program);
    return usage;
  } catch (const CheckFailed& failure) {
    err << "Refused: the check \"" << failure.check() << "\" failed: " << failure.what()
        << "\nNothing was recorded.\n";
    return refused;
  } catch (const ToolRefusal& refusal) {
    err << "Refused: " << refusal.what() << "\nNothing was written.\n";
    return refused;
  } catch (const std::exception& failure) {
    err << "Failed: " << failure.what() << "\nNothing was recorded.\n";
    return broken;
  }
}

const char* rehearsalMarketPrivateKey() {
  return ZEL_REHEARSAL_MARKET_PRIVATE_KEY;
}

// Throws outside runMarketTool's handlers, so the caller has to catch the refusal itself.
MarketSetup rehearsalSetup() {
  MarketSetup setup;
  setup.settings = compiledBuildSettings();
  const auto bytes = hexDecode(rehearsalMarketPrivateKey());
  auto key = bytes ? PrivateKey::fromBytes(*bytes) : std::nullopt;
  // Bad hex and bytes that make no key both leave key empty and end in the same refusal. The
  // public key is derived from the private one and compared as text, so the configured hex must
  // match in letter case too.
  if (!key || key->publicKey().hex() != setup.settings.marketPublicKey) {
    throw ToolRefusal(
        "This build does not trust the rehearsal market's key; build with the "
        "rehearsal preset");
  }
  setup.marketKey = std::make_shared<const PrivateKey>(std::move(*key));
  setup.now = [] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
  };
  return setup;
}

}  // namespace zel::rehearsal
