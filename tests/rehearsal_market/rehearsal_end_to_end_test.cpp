// The whole exchange on one machine, the way a person tries it: the rehearsal market tool runs as
// its own program, and the real signer window (offscreen) creates an identity, shows its
// enrollment, and reviews, approves and returns every request the tool wrote. Only the file
// dialogs and the browser are fakes: the open dialog hands over the tool's request files, the
// save dialog a path the tool then reads, and the browser's link goes back to the tool.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QProcess>
#include <QTemporaryDir>
#include <regex>

#include "support/home_driver.h"
#include "support/withdrawal_fixture.h"
#include "zel_escrow_desktop/build_settings.h"
#include "zel_escrow_rehearsal/screens/production_transfer_panel.h"

namespace zel::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

constexpr std::string_view kPassphrase = "rehearsal passphrase, long enough";

struct Tool {
  int code = -1;
  std::string out;
  std::string err;
};

// The rehearsal market as a separate process, given only arguments (no shell).
Tool market(const QStringList& arguments) {
  QProcess process;
  process.start(QStringLiteral(ZEL_REHEARSAL_MARKET_PROGRAM), arguments);
  Tool tool;
  if (!process.waitForFinished(120000)) return tool;
  tool.code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
  tool.out = process.readAllStandardOutput().toStdString();
  tool.err = process.readAllStandardError().toStdString();
  return tool;
}

std::string codeIn(const std::string& out) {
  static const std::regex code("Transfer code \\(the order page shows it\\): ([0-9a-f ]{19})");
  std::smatch match;
  return std::regex_search(out, match, code) ? match[1].str() : std::string();
}

class RehearsalEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(root.isValid());
    qputenv("LOCALAPPDATA", root.filePath("local").toUtf8());
    qputenv("XDG_CONFIG_HOME", root.filePath("config").toUtf8());
    driver = std::make_unique<HomeDriver>(compiledBuildSettings());
    ASSERT_TRUE(driver->showAndOpen());
    panel = driver->find<ProductionTransferPanel>("guided-transfer-panel");
    ASSERT_NE(panel, nullptr);
  }
  void TearDown() override {
    driver.reset();
    qunsetenv("LOCALAPPDATA");
    qunsetenv("XDG_CONFIG_HOME");
  }

  QString order() const { return root.filePath("order"); }
  QString orderFile(const std::string& name) const {
    return order() + "/" + QString::fromStdString(name);
  }

  // A click as a user makes it: only on a control that is shown and enabled.
  void click(const char* key) const {
    auto* button = driver->find<QAbstractButton>(key);
    ASSERT_NE(button, nullptr) << key;
    ASSERT_TRUE(button->isVisibleTo(&driver->app()) && button->isEnabled()) << key;
    button->click();
  }
  // What an action said must be in view without scrolling.
  void expectInView(const char* outcome) const {
    EXPECT_TRUE(driver->cameIntoView(outcome)) << outcome << " is out of view";
  }

  // Creates an identity with a passphrase, verifies the backup the screen showed, and gives the
  // enrollment the screen shows, as the user copies it.
  std::string createIdentityAndEnrollment() const {
    driver->type("production-password", kPassphrase);
    driver->type("production-repeat", kPassphrase);
    EXPECT_TRUE(driver->click("production-create"));
    expectInView("production-create-feedback");
    const QString backup = driver->text("production-encrypted-backup");
    driver->type("production-backup", backup.toStdString());
    driver->type("production-password", kPassphrase);
    EXPECT_TRUE(driver->click("production-recover"));
    expectInView("production-recover-feedback");
    EXPECT_EQ(driver->text("production-status"), "Recovery verified");
    EXPECT_TRUE(driver->click("production-enrollment"));
    expectInView("production-enrollment-feedback");
    return driver->text("production-public-result").toStdString();
  }

  // The signer opens the request file the tool wrote, shows the tool's transfer code, and the
  // user approves it.
  void approveInSigner(const std::string& file, const std::string& code,
                       const std::string& walletAddress = {}) {
    driver->platform.openAnswers.push_back(orderFile(file));
    click("transfer-open");
    ASSERT_TRUE(waitUntil([this] { return !panel->opening() && panel->requestText(); }));
    expectInView("transfer-status");
    click("transfer-review");
    ASSERT_TRUE(panel->reviewed()) << panel->status().toStdString();
    expectInView("transfer-status");
    EXPECT_THAT(driver->text("transfer-code").toStdString(), HasSubstr(code));
    if (!walletAddress.empty()) driver->type("transfer-wallet-address", walletAddress);
    click("transfer-code-matches");
    click("transfer-confirm");
    click("transfer-approve");
    ASSERT_TRUE(panel->approval()) << panel->status().toStdString();
    expectInView("transfer-approved");
  }

  // Returns the approval through the browser; the tool gets the link it was given.
  Tool returnThroughBrowser() {
    const std::size_t before = driver->platform.openedUrls.size();
    click("transfer-return");
    EXPECT_TRUE(waitUntil([&] { return driver->platform.openedUrls.size() > before; }));
    expectInView("transfer-return-feedback");
    const QUrl link = driver->platform.openedUrls.back();
    return market({"accept", order(), link.toString(QUrl::FullyEncoded)});
  }

  // Saves the approval file; the tool reads the saved file.
  Tool returnAsFile(const std::string& name) {
    const QString path = root.filePath(QString::fromStdString(name));
    driver->platform.saveAnswers.push_back(path);
    click("transfer-save");
    EXPECT_TRUE(waitUntil([&] { return panel->status() == kTransferSaved; }));
    expectInView("transfer-return-feedback");
    return market({"accept", order(), path});
  }

  // One step: the tool issues, the signer approves, the tool checks and records.
  void step(const QStringList& issue, const std::string& file, bool asFile,
            const std::string& walletAddress = {}) {
    SCOPED_TRACE(issue.front().toStdString());
    const Tool issued = market(QStringList{issue.front(), order()} + issue.mid(1));
    ASSERT_EQ(issued.code, 0) << issued.out << issued.err;
    approveInSigner(file, codeIn(issued.out), walletAddress);
    const Tool accepted = asFile ? returnAsFile(file + ".approval.json") : returnThroughBrowser();
    EXPECT_EQ(accepted.code, 0) << accepted.out << accepted.err;
    EXPECT_THAT(accepted.out, HasSubstr("The website records:"));
    EXPECT_THAT(accepted.out, Not(HasSubstr("FAILED")));
  }

  QTemporaryDir root;
  std::unique_ptr<HomeDriver> driver;
  ProductionTransferPanel* panel = nullptr;
};

TEST_F(RehearsalEndToEnd, ConnectContractFundingAndRelease) {
  const std::string enrollment = createIdentityAndEnrollment();
  const QString enrollmentFile = root.filePath("enrollment.json");
  QFile file(enrollmentFile);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(enrollment.data(), static_cast<qint64>(enrollment.size()));
  file.close();

  const Tool connected = market({"connect", order(), enrollmentFile});
  ASSERT_EQ(connected.code, 0) << connected.out << connected.err;
  approveInSigner("1-connect-request.json", codeIn(connected.out));
  const Tool accepted = returnThroughBrowser();
  ASSERT_EQ(accepted.code, 0) << accepted.out << accepted.err;

  step({"contract"}, "2-contract-request.json", true);
  step({"funding"}, "3-funding-request.json", false);
  step({"release"}, "4-release-request.json", false);
  EXPECT_THAT(market({"status", order()}).out, HasSubstr("release: approved"));
}

TEST_F(RehearsalEndToEnd, DisputedRefundAndItsWithdrawal) {
  const std::string enrollment = createIdentityAndEnrollment();
  const Tool connected = market({"connect", order(), QString::fromStdString(enrollment)});
  ASSERT_EQ(connected.code, 0) << connected.out << connected.err;
  approveInSigner("1-connect-request.json", codeIn(connected.out));
  ASSERT_EQ(returnAsFile("connect.approval.json").code, 0);
  step({"contract"}, "2-contract-request.json", false);
  step({"funding"}, "3-funding-request.json", true);

  step({"refund"}, "4-refund-request.json", true);
  const std::string wallet(kScriptHashAddress);
  step({"withdraw", QString::fromStdString(wallet), "800"}, "5-withdrawal-request.json", false,
       wallet);
  const std::string status = market({"status", order()}).out;
  EXPECT_THAT(status, HasSubstr("refund: approved"));
  EXPECT_THAT(status, HasSubstr("withdrawal: approved"));
}

}  // namespace
}  // namespace zel::test
