// What the user hands the rehearsal market is untrusted: files, folders, links, pasted text and
// numbers. Each bad input is refused with a sentence that says what was wrong, and the order
// folder is left exactly as it was.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>

#include "rehearsal_market/market_steps.h"
#include "rehearsal_market/returned_approval.h"
#include "rehearsal_run.h"
#include "support/withdrawal_fixture.h"
#include "zel_escrow_desktop/public_transfer.h"

namespace zel::test {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// A snapshot of every file of the order folder.
std::map<std::string, std::string> filesOf(const std::string& folder) {
  // The iterator does not descend into subfolders. The map is keyed by file name, so two snapshots
  // compare equal whatever order the system lists the entries in, and an added, removed or changed
  // file makes them differ.
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::directory_iterator(folder)) {
    std::ifstream in(entry.path(), std::ios::binary);
    files[entry.path().filename().string()] = {std::istreambuf_iterator<char>(in),
                                               std::istreambuf_iterator<char>()};
  }
  return files;
}

// Starts each test with a connect request that is issued but not yet approved, so there is an
// order folder to compare and no later step has what it needs.
class RehearsalInputs : public ::testing::Test {
 protected:
  // A fatal failure here makes GoogleTest skip the test body, so no test runs against a half-made
  // order.
  void SetUp() override { ASSERT_EQ(run.step("connect", {run.enrollment()}).code, 0); }

  // Refused with the text, and nothing in the folder changed.
  void expectRefused(const RehearsalRun::Result& result, const std::string& text,
                     const std::map<std::string, std::string>& before) {
    // Code 1 means the input was refused; wrong usage of the command line gives 2 instead.
    EXPECT_EQ(result.code, 1) << result.out;
    EXPECT_THAT(result.err, HasSubstr(text));
    EXPECT_EQ(filesOf(run.folder()), before);
  }

  RehearsalRun run;
};

// The outer layers of a returned approval, each broken in one way.
TEST_F(RehearsalInputs, ReturnedApprovalLayersNameTheirCheck) {
  const Json approval = run.approve("1-connect-request.json");
  const std::string link = run.returnLink(approval);
  // The prefix ends with the '#', so cutting page.size() characters off the link leaves just the
  // percent-encoded envelope.
  const std::string page = "https://rehearsal.market.zel.example/market/signer-return#";
  Json sellerNamed = parseJson(*rehearsal::percentDecode(link.substr(page.size())));
  sellerNamed["sellerId"] = "s-1";
  Json oversized = approval;
  // The padding keeps the approval well-formed JSON, so its size is the thing to refuse.
  oversized["enrollment"]["pad"] = std::string(24000, 'x');
  // The cases go from the outer layer inwards. Dropping 5 characters turns "https" into "http",
  // cutting the last 2 leaves an unfinished escape, and "%7B" decodes to a lone "{", which is no
  // complete JSON. Text that does not parse fails "approval file", while "[1,2]" parses and fails
  // "approval".
  const struct {
    const char* name;
    std::string input;
    const char* check;
  } cases[] = {
      {"production return page", "https://market.zel.example" + link.substr(link.find("/market")),
       "return page"},
      {"plain http", "http" + link.substr(5), "return page"},
      {"broken escape", link.substr(0, link.size() - 2), "percent encoding"},
      {"bad escape digit", page + "%7G", "percent encoding"},
      {"envelope not JSON", page + "%7B", "return envelope"},
      {"seller named", page + DesktopPublicTransfer::percentEncode(compactText(sellerNamed)),
       "return envelope seller"},
      {"link too long", link + std::string(32000, 'a'), "return link size"},
      {"not JSON", "{\"schema\":", "approval file"},
      {"not an object", "[1,2]", "approval"},
      {"too large", compactText(oversized), "approval size"},
      {"no approval", "{\"schema\":\"zel-signer-transfer-v1\"}", "approval schema"},
  };
  // One snapshot serves all cases, so a change leaked by one case also shows up in those after it.
  const auto before = filesOf(run.folder());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    expectRefused(run.step("accept", {"-"}, c.input),
                  "the check \"" + std::string(c.check) + "\" failed", before);
  }
  // The same approval, pasted whole, is accepted; a second time it is already recorded.
  ASSERT_EQ(run.step("accept", {"-"}, link + "\n").code, 0);
  // Recording changed the folder, so the second attempt needs a new snapshot. It brings the plain
  // JSON instead of the link, which shows that a repeat is noticed in either form.
  const auto recorded = filesOf(run.folder());
  expectRefused(run.step("accept", {"-"}, compactText(approval)), "already recorded", recorded);
}

TEST_F(RehearsalInputs, StepsOutOfOrderAreRefused) {
  const auto before = filesOf(run.folder());
  // The connect request is still waiting for its approval, so each step here lacks the one before
  // it. The split carries an amount because without one it would end as a usage error and never
  // reach the order check.
  const std::pair<std::vector<std::string>, const char*> cases[] = {
      {{"contract"}, "after the connect approval"},
      {{"funding"}, "after the contract approval"},
      {{"release"}, "after the funding approval"},
      {{"split", "1000"}, "after the funding approval"},
      {{"withdraw", std::string(kKeyHashAddress)}, "after the refund approval"},
  };
  for (const auto& [args, text] : cases) {
    SCOPED_TRACE(args.front());
    std::vector<std::string> rest(args.begin() + 1, args.end());
    expectRefused(run.step(args.front(), rest), text, before);
  }
}

TEST_F(RehearsalInputs, AnExpiredContractRequestIsIssuedAgain) {
  ASSERT_EQ(run.accept(run.approve("1-connect-request.json")).code, 0);
  ASSERT_EQ(run.step("contract").code, 0);
  const Json stale = run.approve("2-contract-request.json");
  // The stale approval was made before the clock moved, so it is a genuine approval whose only
  // defect is its age.
  run.now += 900000;
  EXPECT_EQ(run.accept(stale).code, 1);
  // The contract is not recorded yet, so the step may run again. It writes a fresh request under
  // the same file name, and the next approve reads that one.
  ASSERT_EQ(run.step("contract").code, 0);
  EXPECT_EQ(run.accept(run.approve("2-contract-request.json")).code, 0);
  // Once recorded, the contract is not issued again.
  const auto before = filesOf(run.folder());
  expectRefused(run.step("contract"), "already recorded", before);
}

TEST(RehearsalWithdrawal, AddressAndFeeAreChecked) {
  RehearsalRun run;
  run.through("refund");
  // The hash of the buyer's signing key as a version 0 program gives a well-formed mainnet
  // address, so it passes the format check and has to be caught by comparing keys.
  const auto buyerHash = hash160(rehearsalBuyerKey().publicKey().bytes());
  const std::string buyerAddress = segwitAddress("bc", 0, buyerHash);
  std::string upper(kKeyHashAddress);
  // The cast matters because toupper is undefined for negative char values.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // Bech32 itself allows all upper case, yet the tool takes lower case only. The fourth address
  // has 42 characters with the last one replaced, which breaks the checksum. Fees 0 and 10001 lie
  // just outside the range, and "5e3" must not be read as 5000.
  const std::pair<std::vector<std::string>, const char*> cases[] = {
      {{upper}, "not a lowercase bc1q address"},
      {{segwitAddress("bc", 1, Bytes(32, 7), Checksum::bech32m)}, "not a lowercase bc1q address"},
      {{segwitAddress("tb", 0, Bytes(20, 7))}, "not a lowercase bc1q address"},
      {{std::string(kKeyHashAddress).substr(0, 41) + "5"}, "not a lowercase bc1q address"},
      {{buyerAddress}, "the buyer's own signer key"},
      {{std::string(kKeyHashAddress), "10001"}, "fee is 1 to 10000 sats"},
      {{std::string(kKeyHashAddress), "0"}, "fee is 1 to 10000 sats"},
      {{std::string(kKeyHashAddress), "5e3"}, "whole number of sats"},
  };
  const auto before = filesOf(run.folder());
  for (const auto& [args, text] : cases) {
    SCOPED_TRACE(args.front());
    const auto result = run.step("withdraw", args);
    EXPECT_NE(result.code, 0);
    EXPECT_THAT(result.err, HasSubstr(text));
    EXPECT_EQ(filesOf(run.folder()), before);
  }
  // The upper limit is inclusive: 10000 passes where 10001 was refused.
  EXPECT_EQ(run.step("withdraw", {std::string(kScriptHashAddress), "10000"}).code, 0);
}

TEST(RehearsalAddresses, OnlyMainnetVersionZeroBech32Decodes) {
  EXPECT_EQ(segwitScriptOf(kKeyHashAddress), std::string(kKeyHashScript));
  EXPECT_EQ(segwitScriptOf(kScriptHashAddress), std::string(kScriptHashScript));
  // Version 0 goes with the bech32 checksum and a program of 20 or 32 bytes. So version 0 with
  // bech32m and a 25-byte program are both refused, as are a bare prefix and no text.
  for (const std::string& refused :
       {std::string("BC1QW508D6QEJXTDG4Y5R3ZARVARY0C5XW7KV8F3T4"),
        segwitAddress("bc", 1, Bytes(32, 1), Checksum::bech32m),
        segwitAddress("bc", 0, Bytes(20, 1), Checksum::bech32m),
        segwitAddress("bc", 0, Bytes(25, 1)), segwitAddress("tb", 0, Bytes(20, 1)),
        std::string("bc1"), std::string()}) {
    SCOPED_TRACE(refused);
    EXPECT_EQ(segwitScriptOf(refused), std::nullopt);
  }
}

TEST(RehearsalFolders, UntrustedPathsAreRefused) {
  RehearsalRun run;
  // The test's own entries lie beside the order folder, not in it.
  const fs::path base = fs::path(run.folder()).parent_path();
  fs::create_directory(base / "real");
  fs::create_symlink(base / "real", base / "link");
  ::mkfifo((base / "pipe").c_str(), 0600);
  const std::string enrollment = run.write("enrollment.json", run.enrollment());
  // One byte over the limit. The temporary stream closes at the end of the statement, so the file
  // is complete before the tool reads it.
  std::ofstream(base / "huge.json") << std::string(rehearsal::kInputLimit + 1, ' ');
  struct Case {
    std::vector<std::string> args;
    const char* text;
  };
  // Opening a pipe for reading normally waits for a writer, so the pipe has to be refused by its
  // type or the test would hang. The folder "new" is a usable target, which leaves the enrollment
  // path as the only fault in those cases.
  std::vector<Case> cases = {
      {{"connect", (base / "missing" / "order").string(), enrollment}, "does not exist"},
      {{"connect", (base / "new").string(), (base / "pipe").string()}, "not a regular file"},
      {{"connect", (base / "new").string(), base.string()}, "not a regular file"},
      {{"connect", (base / "new").string(), (base / "huge.json").string()}, "larger than"},
      {{"connect", (base / "new").string(), (base / "absent.json").string()}, "does not exist"},
      {{"status", (base / "real").string()}, "holds no rehearsal order"},
      {{"status", enrollment}, "is not a folder"},
  };
  // The link however it is written, also where the system would resolve it before looking.
  const std::string link = (base / "link").string();
  // lexically_relative works on the text alone and does not follow the link, so the relative
  // spelling still names it.
  const std::string relative =
      "./" + (base / "link").lexically_relative(fs::current_path()).string();
  // With a trailing "/" or "/." the system follows the link and reports the folder behind it, so
  // looking at the path as typed would miss the link.
  for (const std::string& spelling : {link, link + "/", link + "/.", link + "//./",
                                      (base / "." / "link").string(), relative, relative + "/."}) {
    cases.push_back({{"connect", spelling, enrollment}, "is a symbolic link"});
    cases.push_back({{"status", spelling}, "is a symbolic link"});
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    const auto result = run.run(c.args);
    EXPECT_EQ(result.code, 1);
    EXPECT_THAT(result.err, HasSubstr(c.text));
  }
  // Nothing was written through the link into its target.
  EXPECT_FALSE(fs::exists(base / "real" / "order.json"));
  EXPECT_FALSE(fs::exists(base / "new")) << "a refused first step creates no folder";
}

TEST(RehearsalFolders, AnOrderFileOfAnotherMarketOrDamagedIsRefused) {
  RehearsalRun run;
  ASSERT_EQ(run.step("connect", {run.enrollment()}).code, 0);
  ASSERT_EQ(run.step("connect", {run.enrollment()}).code, 1) << "a second order in one folder";
  const std::string good = run.read("order.json");
  std::string otherMarket = good;
  // Nine characters replace the nine of "rehearsal", so the file stays valid JSON and differs in
  // the market's name alone.
  otherMarket.replace(otherMarket.find("rehearsal.market"), 9, "xxxxxxxxx");
  const std::pair<std::string, const char*> cases[] = {
      {otherMarket, "belongs to another market"},
      {good.substr(0, good.size() / 2), "is damaged"},
  };
  for (const auto& [text, message] : cases) {
    // Truncating matters for the shorter text, which would otherwise keep the old tail. The stream
    // closes with the statement, before status reads the file.
    std::ofstream(run.path("order.json"), std::ios::binary | std::ios::trunc) << text;
    const auto result = run.step("status");
    EXPECT_EQ(result.code, 1);
    EXPECT_THAT(result.err, HasSubstr(message));
  }
}

TEST(RehearsalCommandLine, UsageErrorsExplainTheSteps) {
  RehearsalRun run;
  // In turn: no step, no folder, an unknown step, an argument too many, and a split without its
  // amount. Each ends with code 2 and the list of steps.
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{},
                                             {"status"},
                                             {"launch", run.folder()},
                                             {"contract", run.folder(), "extra"},
                                             {"split", run.folder()}}) {
    const auto result = run.run(args);
    EXPECT_EQ(result.code, 2);
    EXPECT_THAT(result.err, HasSubstr("Usage error"));
    EXPECT_THAT(result.err, HasSubstr("connect  FOLDER ENROLLMENT"));
  }
  EXPECT_EQ(run.run({"help"}).code, 0);
}

TEST(RehearsalCommandLine, EnrollmentOfAnotherMarketNamesTheCheck) {
  RehearsalRun run;
  Json enrollment = parseJson(run.enrollment());
  // Only the origin changes, so the enrollment is otherwise the one the market accepts.
  enrollment["origin"] = "https://market.zel.example";
  const auto result = run.step("connect", {"-"}, compactText(enrollment));
  EXPECT_EQ(result.code, 1);
  EXPECT_THAT(result.err, HasSubstr("the check \"enrollment origin\" failed"));
  EXPECT_THAT(result.err, HasSubstr("use the rehearsal build of the signer"));
  EXPECT_FALSE(fs::exists(run.path("order.json")));
}

}  // namespace
}  // namespace zel::test
