// The home screen driven as a user drives it, on a real key store in a temporary data folder.
#include <gtest/gtest.h>

#include <QClipboard>
#include <QDateTime>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMimeData>
#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include "support/home_driver.h"
#include "support/home_fixture.h"
#include "support/identity_fixture.h"
#include "support/review_panel_driver.h"
#include "support/test_settings.h"
#include "support/withdrawal_fixture.h"
#include "zel_escrow_desktop/build_settings.h"
#include "zel_escrow_rehearsal/screens/production_feedback.h"
#include "support/request_files.h"
#include "zel_escrow_rehearsal/documents/production_contract.h"
#include "zel_escrow_rehearsal/screens/production_transfer_panel.h"
#include "zel_escrow_rehearsal/session/production_identity_session.h"

namespace zel::test {
namespace {

namespace fs = std::filesystem;

// Typed wherever a test makes a new identity on the screen. Tests that work with a fixture's
// backup type kFixturePassphrase instead, so an unlock has to use the one its identity was saved
// with.
constexpr std::string_view kPassphrase = "a long private passphrase 0001";
// The status texts here are compared whole, so a changed word on the screen has to be changed here
// as well.
const char* const kCreated =
    "Save this encrypted backup and its passphrase separately. Paste your saved backup below to "
    "verify recovery.";
// Shown both after checking the backup of an identity just created and after restoring one into
// empty storage; the tests use it as the sign that recovery counts as verified.
const char* const kRecovered =
    "Recovery verified and remembered on this device. Next time, unlock with your passphrase.";
// Expected on a second run, where no backup was checked: it shows that the earlier check was saved
// with the identity and not just held in memory.
const char* const kUnlockedVerified =
    "Unlocked. Your earlier backup check is verified. Review the current order before approving.";

// Holds the one path that several steps of a test can build on: an identity made through the
// screen itself, in contrast to driver.restore, which starts from a fixture key.
class HomeScreen : public HomeScreenTest {
 protected:
  // Creates an identity and verifies it with the backup the screen showed; the screen is left
  // unlocked and verified.
  static void createAndVerify(const HomeDriver& driver) {
    driver.type("production-password", kPassphrase);
    driver.type("production-repeat", kPassphrase);
    // A failed ASSERT returns from this helper alone. The calling test goes on, so look at the
    // first failure reported when several appear together.
    ASSERT_TRUE(driver.click("production-create"));
    ASSERT_EQ(driver.status(), kCreated);
    // Read before the recovery step, because the screen hides the backup once it is verified.
    const QString backup = driver.text("production-encrypted-backup");
    ASSERT_FALSE(backup.isEmpty());
    driver.type("production-backup", backup.toStdString());
    // Typed a second time because creating the identity emptied both passphrase fields.
    driver.type("production-password", kPassphrase);
    ASSERT_TRUE(driver.click("production-recover"));
    ASSERT_EQ(driver.status(), kRecovered);
  }
};

// Building a HomeDriver does not show the screen, so the first three checks see it before its
// storage was opened. After showAndOpen the folder is still missing, which the screen has to treat
// as empty storage and not as an error.
TEST_F(HomeScreen, WiringTouchesNoFileAndTheFirstShowOpensEmptyStorage) {
  HomeDriver driver;
  EXPECT_FALSE(fs::exists(local()));
  EXPECT_FALSE(fs::exists(config()));
  // The open button stands in until storage has been read; further down it must be gone, since the
  // first show opened storage by itself.
  EXPECT_TRUE(driver.visible("production-open"));

  ASSERT_TRUE(driver.showAndOpen());
  EXPECT_FALSE(fs::exists(local())) << "only the first save creates the data folder";
  EXPECT_EQ(driver.text("production-status"), "No production identity saved");
  EXPECT_FALSE(driver.visible("production-open"));
  // Empty storage offers two ways to get an identity: a passphrase typed twice to create one, or a
  // backup to restore one.
  for (const char* offered :
       {"production-password", "production-repeat", "production-create", "production-backup"}) {
    EXPECT_TRUE(driver.visible(offered)) << offered;
  }
  // One button serves two purposes and changes its text with the storage: it restores here, and
  // reads "Verify recovery" once an identity is saved, as the next test checks.
  EXPECT_EQ(driver.text("production-recover"), "Restore existing production identity");
  // These belong to a saved identity or to a finished step, so showing one here would offer
  // something that cannot work yet.
  for (const char* absent : {"production-unlock", "production-export", "production-enrollment",
                             "production-public-result", "production-encrypted-backup"}) {
    EXPECT_FALSE(driver.visible(absent)) << absent;
  }
  EXPECT_FALSE(driver.enabled("production-review"));
  // The object name ends in the state it was built for: false-false on empty storage, true-true
  // after the recovery check in the next test. A renamed or reordered flag breaks these lookups.
  EXPECT_TRUE(driver.find("production-recovery-options-false-false"));
}

// Two screens run one after the other on the same key store. The inner block destroys the first
// before the second is built, so whatever the second knows about the identity must have come from
// what was saved.
TEST_F(HomeScreen, CreateVerifyThenUnlockOnASecondRunExportAndEnrollment) {
  // Declared outside the block to carry the key of the first run into the second, which has to
  // unlock the same one.
  std::string publicKey;
  {
    HomeDriver first;
    ASSERT_TRUE(first.showAndOpen());
    first.type("production-password", kPassphrase);
    first.type("production-repeat", kPassphrase);
    ASSERT_TRUE(first.click("production-create"));
    EXPECT_EQ(first.status(), kCreated);
    // Both fields are emptied as soon as the step is done, so the passphrase does not stay on the
    // screen beside the backup it opens.
    EXPECT_TRUE(first.text("production-password").isEmpty());
    EXPECT_TRUE(first.text("production-repeat").isEmpty());
    EXPECT_TRUE(first.visible("production-encrypted-backup"));
    EXPECT_EQ(first.text("production-status"), "Production identity saved");
    // With an identity saved, unlocking takes the place of creating; a second identity cannot be
    // made over the first from here.
    EXPECT_TRUE(first.visible("production-unlock"));
    EXPECT_FALSE(first.visible("production-create"));
    EXPECT_EQ(first.text("production-recover"), "Verify recovery");

    // The pasted text is the one the screen just displayed, so this checks that a backup copied
    // from the screen really opens with the typed passphrase.
    first.type("production-backup", first.text("production-encrypted-backup").toStdString());
    first.type("production-password", kPassphrase);
    ASSERT_TRUE(first.click("production-recover"));
    EXPECT_EQ(first.status(), kRecovered);
    EXPECT_EQ(first.text("production-status"), "Recovery verified");
    // A successful check clears the pasted backup and hides the displayed one; neither is needed
    // any longer.
    EXPECT_TRUE(first.text("production-backup").isEmpty());
    EXPECT_FALSE(first.visible("production-encrypted-backup"));
    // The session is already unlocked and verified, so the same field now serves only backup
    // operations and its label has to say so.
    EXPECT_EQ(first.field("production-password")->label(),
              "Backup passphrase (only for backup operations)");
    EXPECT_TRUE(first.find("production-recovery-options-true-true"));
    publicKey = first.session().publicKey().value();
    EXPECT_EQ(first.text("production-public-key").toStdString(), publicKey);
  }

  HomeDriver second;
  ASSERT_TRUE(second.showAndOpen());
  // Before the unlock the screen says only that an identity is saved. That its backup was verified
  // appears with the unlock, in the status checked below.
  EXPECT_EQ(second.text("production-status"), "Production identity saved");
  second.type("production-password", kPassphrase);
  ASSERT_TRUE(second.click("production-unlock"));
  EXPECT_EQ(second.status(), kUnlockedVerified);
  EXPECT_TRUE(second.text("production-password").isEmpty());
  // Compares the session's key with the one kept from the first run, so an unlock that yielded
  // another key would fail here even with the right status text.
  EXPECT_EQ(second.session().publicKey(), publicKey);

  ASSERT_TRUE(second.click("production-export"));
  const QString backupText = second.text("production-encrypted-backup");
  // Parsed and not compared as a whole: the test ties the backup to its schema and to this
  // identity's public key and leaves the encrypted part alone.
  const Json backup = parseJson(backupText.toStdString());
  EXPECT_EQ(backup.at("schema"), "zel-production-recovery-v1");
  EXPECT_EQ(backup.at("publicKey"), publicKey);
  // The backup is copied with the hints that keep clipboard managers, Windows' clipboard
  // history, its cloud clipboard and clipboard monitors from storing it; a public result without.
  const std::pair<const char*, QByteArray> hints[] = {
      {"x-kde-passwordManagerHint", "secret"},
      {"CanIncludeInClipboardHistory", QByteArray(4, '\0')},
      {"CanUploadToCloudClipboard", QByteArray(4, '\0')},
      {"ExcludeClipboardContentFromMonitorProcessing", QByteArray(4, '\0')},
  };
  ASSERT_TRUE(second.click("production-copy-backup"));
  // The clipboard owns this object, and the pointer is good only until the clipboard changes. All
  // checks on it therefore come before the next copy.
  const QMimeData* copied = QGuiApplication::clipboard()->mimeData();
  EXPECT_EQ(copied->text(), backupText);
  // Presence and value are checked separately, because data() gives an empty array for a missing
  // format and the failure would otherwise not tell the two cases apart.
  for (const auto& [format, value] : hints) {
    SCOPED_TRACE(format);
    EXPECT_TRUE(copied->hasFormat(format));
    EXPECT_EQ(copied->data(format), value);
  }

  ASSERT_TRUE(second.click("production-enrollment"));
  const QString shown = second.text("production-public-result");
  // The screen has to show the session's enrollment in its compact form, character for character,
  // since this is the text the user passes on.
  EXPECT_EQ(shown.toStdString(), compactText(second.session().enrollment()));
  ASSERT_TRUE(second.click("production-copy-public"));
  EXPECT_EQ(QGuiApplication::clipboard()->text(), shown);
  // Runs through the same list with the opposite expectation. The clipboard is asked for its data
  // again on each pass, because the pointer taken for the backup went stale with the second copy.
  for (const auto& [format, value] : hints) {
    SCOPED_TRACE(format);
    EXPECT_FALSE(QGuiApplication::clipboard()->mimeData()->hasFormat(format));
  }
}

// Restoring needs no separate check afterwards: the backup was just opened with its passphrase, so
// the status is that of a verified recovery and the contract review is available at once.
TEST_F(HomeScreen, RestoreIntoEmptyStorageGivesTheBackupsKey) {
  HomeDriver driver;
  ASSERT_TRUE(driver.showAndOpen());
  ASSERT_TRUE(driver.restore(fixtureKey("buyer")));
  EXPECT_EQ(driver.status(), kRecovered);
  // Compared with the fixture's public key and not with the session's, so a restore that saved
  // some other key could not agree with itself and pass.
  EXPECT_EQ(driver.text("production-public-key").toStdString(), fixturePublicKey("buyer"));
  EXPECT_TRUE(driver.text("production-password").isEmpty());
  for (const char* offered : {"production-export", "production-enrollment"}) {
    EXPECT_TRUE(driver.visible(offered)) << offered;
  }
  EXPECT_TRUE(driver.enabled("production-review"));
  EXPECT_FALSE(driver.visible("production-create"));
}

// Covers refusals before an identity exists and a wrong passphrase afterwards. In both the
// passphrase fields have to end up empty, so a retry starts from nothing.
TEST_F(HomeScreen, RefusedIdentityStepsShowTheirTextAndEmptyThePassphrases) {
  HomeDriver driver;
  ASSERT_TRUE(driver.showAndOpen());
  struct Case {
    std::string_view password;
    std::string_view repeat;
  };
  // The first pair differs in its last digit only. The second pair is equal but empty, so
  // comparing the two fields is not enough to refuse it.
  for (const Case& mismatch : {Case{kPassphrase, "a long private passphrase 0002"}, Case{"", ""}}) {
    driver.type("production-password", mismatch.password);
    driver.type("production-repeat", mismatch.repeat);
    ASSERT_TRUE(driver.click("production-create"));
    EXPECT_EQ(driver.status(), kGeneralFailure);
    EXPECT_TRUE(driver.text("production-password").isEmpty());
    EXPECT_TRUE(driver.text("production-repeat").isEmpty());
    // Nothing may be saved by a refusal; the next case and createAndVerify below both rely on
    // storage that is still empty.
    EXPECT_FALSE(driver.session().identitySaved());
  }

  createAndVerify(driver);
  driver.click("production-lock");
  driver.type("production-password", "not the passphrase of this backup");
  ASSERT_TRUE(driver.click("production-unlock"));
  // A refusal with a known reason shows that reason's sentence followed by its code in brackets,
  // here " [decrypt]", while the mismatches above get the general text.
  EXPECT_EQ(driver.status(),
            QString::fromUtf8(identityProblemMessage(IdentityProblem::decrypt)) + " [decrypt]");
  EXPECT_TRUE(driver.text("production-password").isEmpty());
  EXPECT_FALSE(driver.session().unlocked());
}

// Locking must win over an unlock already under way: the key derivation cannot be counted on to
// stop, so its result has to be thrown away when it arrives.
TEST_F(HomeScreen, LeavingTheForegroundDuringUnlockLocksAndDropsTheLateResult) {
  HomeDriver driver;
  ASSERT_TRUE(driver.showAndOpen());
  ASSERT_TRUE(driver.restore(fixtureKey("buyer")));
  ASSERT_TRUE(driver.click("production-lock"));
  // Puts the application in the foreground first, so that the switch further down is one of
  // leaving it.
  switchApplication(Qt::ApplicationActive);

  driver.type("production-password", kFixturePassphrase);
  // Clicked on the button itself and not through driver.click, so the test goes on while the
  // unlock is still running.
  driver.button("production-unlock")->click();
  // Without this the test could pass for the wrong reason: an unlock that had already ended would
  // leave no late result to drop.
  ASSERT_TRUE(driver.home().busy());
  switchApplication(Qt::ApplicationInactive);
  // These hold right after the switch, with no waiting in between: the screen gives up the step at
  // once and does not stay busy until the derivation ends.
  EXPECT_EQ(driver.status(), kLockedStatus);
  EXPECT_FALSE(driver.home().busy());
  EXPECT_TRUE(driver.text("production-password").isEmpty());

  // Long enough for the unlock's key derivation to end many times over.
  waitUntil([] { return false; }, 3000);
  // The wait above has a condition that is never true, so it simply lasts its 3000 ms. After it
  // the session must still be locked and the status must not have been replaced.
  EXPECT_FALSE(driver.session().unlocked());
  EXPECT_EQ(driver.status(), kLockedStatus);
}

// Follows one contract through review, tick, edit, approval and lock. The approval button depends
// on a review of the text now in the fields and on a tick given after that review; losing either
// one disables it.
TEST_F(HomeScreen, ContractApprovalOnlyForTheExactReviewedText) {
  HomeDriver driver;
  ASSERT_TRUE(driver.showAndOpen());
  ASSERT_TRUE(driver.restore(fixtureKey("buyer")));
  // The screen runs on the system clock here, so the request needs challenges that are open now. A
  // plain MarketFixture would be refused as expired.
  const MarketFixture market = liveMarket();
  driver.fillContract(market);
  ASSERT_TRUE(driver.click("production-review"));
  ASSERT_TRUE(driver.visible("production-reviewed-contract"));
  // The expected texts come from the document layer, given the same request, hash and keys. The
  // test thus compares what the screen shows with what the documents say and not with a copy
  // written here.
  const auto review = ProductionContractReview::parse(
      driver.session().settings(), market.requestText("buyer"), market.contractHash(),
      fixturePublicKey("market"), QDateTime::currentMSecsSinceEpoch(), fixturePublicKey("buyer"),
      "buyer");
  EXPECT_EQ(driver.text("production-reviewed-contract").toStdString(), review.reviewJson());
  // A passed review alone does not enable approval; the tick is a separate act of the user.
  EXPECT_FALSE(driver.enabled("production-sign"));
  driver.find<QCheckBox>("production-confirm")->setChecked(true);
  EXPECT_TRUE(driver.enabled("production-sign"));

  // One more character, even insignificant whitespace, is another text.
  driver.type("production-request", market.requestText("buyer") + " ");
  // The edit takes away the review, the tick and the button together. Were the tick to survive, a
  // later review would start out already confirmed.
  EXPECT_FALSE(driver.visible("production-reviewed-contract"));
  EXPECT_FALSE(driver.find<QCheckBox>("production-confirm")->isChecked());
  EXPECT_FALSE(driver.enabled("production-sign"));

  // Putting the reviewed text back does not bring the old review back, so it has to be reviewed
  // and ticked again before approval.
  driver.fillContract(market);
  ASSERT_TRUE(driver.click("production-review"));
  driver.find<QCheckBox>("production-confirm")->setChecked(true);
  ASSERT_TRUE(driver.click("production-sign"));
  EXPECT_EQ(driver.status(), "Public contract approval created. No payment was signed or sent.");
  // The time passed here is slightly later than the one the screen signed at, so equality also
  // requires that the moment of signing does not enter the signature.
  EXPECT_EQ(
      driver.text("production-public-result").toStdString(),
      compactText(review.sign(fixtureKey("buyer"), true, QDateTime::currentMSecsSinceEpoch())));
  // The tick is used up by the approval; another one needs a new tick.
  EXPECT_FALSE(driver.find<QCheckBox>("production-confirm")->isChecked());

  // The lock drops what was derived from the unlocked key, the review and the result, and keeps
  // what the user typed, so the request need not be pasted again.
  ASSERT_TRUE(driver.click("production-lock"));
  EXPECT_EQ(driver.status(), kLockedStatus);
  EXPECT_EQ(driver.text("production-request").toStdString(), market.requestText("buyer"));
  EXPECT_EQ(driver.text("production-hash").toStdString(), market.contractHash());
  EXPECT_FALSE(driver.visible("production-reviewed-contract"));
  EXPECT_FALSE(driver.visible("production-public-result"));
  EXPECT_FALSE(driver.enabled("production-sign"));
  EXPECT_FALSE(driver.session().unlocked());
}

TEST_F(HomeScreen, ARefusedContractShowsItsOwnSentence) {
  HomeDriver driver;
  ASSERT_TRUE(driver.showAndOpen());
  ASSERT_TRUE(driver.restore(fixtureKey("buyer")));
  // Its hashes and keys agree with each other, which leaves the expired challenges as the reason
  // for the refusal.
  MarketFixture stale;  // its challenges closed long ago
  driver.fillContract(stale);
  ASSERT_TRUE(driver.click("production-review"));
  EXPECT_EQ(driver.status(),
            "Request could not be reviewed. Check the independently copied hash, role, origin, "
            "keys and expiry.");
  // A refused review must leave nothing behind that could be ticked or approved.
  EXPECT_FALSE(driver.visible("production-reviewed-contract"));
  EXPECT_FALSE(driver.enabled("production-sign"));
}

// A build that kept the default market key says so under its title bar and makes no identity:
// neither by its buttons nor by Enter.
TEST_F(HomeScreen, AnUnconfiguredBuildCreatesAndRestoresNoIdentity) {
  {
    // The default driver has a configured market key, and there the banner is not merely hidden
    // but does not exist. The block ends this screen before the next one opens on the same folder.
    HomeDriver configured;
    EXPECT_EQ(configured.find("unconfigured-banner"), nullptr);
  }
  HomeDriver driver(testSettings());
  ASSERT_TRUE(driver.showAndOpen());
  ASSERT_TRUE(driver.visible("unconfigured-banner"));
  EXPECT_EQ(driver.text("unconfigured-banner"), kMarketNotConfigured);
  EXPECT_FALSE(driver.enabled("production-create"));
  EXPECT_FALSE(driver.enabled("production-recover"));

  // The test needs the line edit inside the field, because Enter reaches the screen through that
  // editor's signal and not through the disabled buttons.
  auto* password = qobject_cast<QLineEdit*>(driver.field("production-password")->editor());
  ASSERT_NE(password, nullptr);
  driver.type("production-password", kPassphrase);
  driver.type("production-repeat", kPassphrase);
  // Emitting the signal is what pressing Enter does. It bypasses the disabled state of the
  // buttons, so the refusal has to sit in the step itself as well.
  emit password->returnPressed();
  ASSERT_TRUE(driver.waitIdle());
  // With the repeat field filled and no backup pasted, Enter means create, so the refusal appears
  // beside the create button.
  EXPECT_EQ(driver.text("production-create-feedback"), kMarketNotConfigured);
  // Emptying the repeat field and pasting a backup turns the same Enter into a restore. The backup
  // and its passphrase belong together, so the missing market key is what stops it.
  driver.type("production-repeat", "");
  driver.type("production-backup",
              backupOf(fixtureKey("buyer"), kFixturePassphrase, driver.session().settings()));
  driver.type("production-password", kFixturePassphrase);
  emit password->returnPressed();
  ASSERT_TRUE(driver.waitIdle());
  EXPECT_EQ(driver.text("production-recover-feedback"), kMarketNotConfigured);
  // Checks the outcome and not just the messages: after both attempts neither the session nor the
  // disk holds an identity.
  EXPECT_FALSE(driver.session().identitySaved());
  EXPECT_FALSE(fs::exists(local())) << "nothing was written";
}

// The lock always happens; it is announced only when it took something away.
TEST_F(HomeScreen, TheLockMessageOnlyWhenSomethingWasUnlocked) {
  // First locks twice with nothing unlocked, by button and by leaving the foreground, and expects
  // silence; then locks an unlocked identity and expects the message.
  HomeDriver driver;
  ASSERT_TRUE(driver.showAndOpen());
  ASSERT_TRUE(driver.click("production-lock"));
  EXPECT_TRUE(driver.status().isEmpty()) << driver.status().toStdString();
  switchApplication(Qt::ApplicationInactive);
  EXPECT_TRUE(driver.status().isEmpty()) << driver.status().toStdString();
  // Back to the foreground before restoring, since being in the background is a reason to lock.
  switchApplication(Qt::ApplicationActive);

  ASSERT_TRUE(driver.restore(fixtureKey("buyer")));
  ASSERT_TRUE(driver.click("production-lock"));
  EXPECT_EQ(driver.status(), kLockedStatus);
  EXPECT_FALSE(driver.session().unlocked());
}

// A switch away while storage opens (the Windows program's first frame) cuts the open short
// without a lock message, and coming back opens storage again.
TEST_F(HomeScreen, AnOpenCutShortByTheFirstSwitchRunsAgainOnReturn) {
  // The open reads on a worker; a read done before the screen awaits it completes the open at
  // once, inside show(), leaving nothing to cut short. Start again until it is in flight.
  std::unique_ptr<HomeDriver> shown;
  // Makes up to 20 attempts and stops at the first screen still busy after show(). The null check
  // comes first because no screen exists before the first pass; each assignment destroys the
  // screen of the failed attempt.
  for (int attempt = 0; attempt < 20 && !(shown && shown->home().busy()); ++attempt) {
    shown = std::make_unique<HomeDriver>();
    shown->app().show();
  }
  HomeDriver& driver = *shown;
  // Fails the test openly if no attempt caught the open in flight, instead of going on to check an
  // interruption that never happened.
  ASSERT_TRUE(driver.home().busy());
  // Forced: before the window's activation arrives, Qt already holds the inactive state.
  switchApplication(Qt::ApplicationInactive);
  // Nothing was unlocked yet, so the switch may cut the open short but must not claim to have
  // locked anything.
  EXPECT_TRUE(driver.status().isEmpty()) << driver.status().toStdString();
  switchApplication(Qt::ApplicationActive);
  ASSERT_TRUE(driver.waitIdle());
  // The return has to start the open again by itself: no button is pressed between the two
  // switches.
  EXPECT_TRUE(driver.home().opened());
}

// Checks where messages and results appear: copy feedback beside its own button, and one public
// result that moves to the step that made it.
TEST_F(HomeScreen, CopyButtonsSayCopiedBesideThemAndAContractApprovalShowsUnderItsButton) {
  HomeDriver driver;
  ASSERT_TRUE(driver.showAndOpen());
  ASSERT_TRUE(driver.restore(fixtureKey("buyer")));
  ASSERT_TRUE(driver.click("production-export"));
  ASSERT_TRUE(driver.click("production-copy-backup"));
  // The two copy buttons promise different things: the backup is to leave the clipboard after 60
  // seconds, while the public result carries no such limit.
  EXPECT_EQ(driver.text("production-copy-backup-feedback"),
            "Copied. It leaves the clipboard in 60 seconds.");
  ASSERT_TRUE(driver.click("production-enrollment"));
  ASSERT_TRUE(driver.click("production-copy-public"));
  EXPECT_EQ(driver.text("production-copy-public-feedback"), "Copied.");
  // The second copy replaced the backup on the clipboard, so the message beside the first button
  // would no longer be true and has to go.
  EXPECT_FALSE(driver.visible("production-copy-backup-feedback"));

  // The enrollment shows under its button; an approval moves the result under the approve
  // button, with the escrow's deposit address in the review above it.
  const auto below = [&](const char* upper, const char* lower) {
    QCoreApplication::processEvents();  // the layout places what was just shown
    // Both positions are mapped to the application window, because the widgets may have different
    // parents and their own y values could not be compared. Larger y is further down.
    return driver.find(lower)->mapTo(&driver.app(), QPoint(0, 0)).y() >
           driver.find(upper)->mapTo(&driver.app(), QPoint(0, 0)).y();
  };
  // Two comparisons pin the result between its button and the transfer panel; one alone would also
  // hold for a result at the end of the page.
  EXPECT_TRUE(below("production-enrollment", "production-public-result"));
  EXPECT_TRUE(below("production-public-result", "guided-transfer-panel"));
  const MarketFixture market = liveMarket();
  driver.fillContract(market);
  ASSERT_TRUE(driver.click("production-review"));
  // Derives the address separately from the review: a version 0 witness program is the SHA-256 of
  // the script, encoded with the prefix "bc".
  const auto script = hexDecode(market.contract().at("witnessScript").get<std::string>());
  EXPECT_EQ(driver.text("production-escrow-address").toStdString(),
            segwitAddress("bc", 0, sha256(*script)));
  driver.find<QCheckBox>("production-confirm")->setChecked(true);
  ASSERT_TRUE(driver.click("production-sign"));
  EXPECT_TRUE(driver.visible("production-public-result"));
  // The same widget was under the enrollment button a moment ago; now it has to lie between the
  // approve button and the funding panel.
  EXPECT_TRUE(below("production-sign", "production-public-result"));
  EXPECT_TRUE(below("production-public-result", "funding-panel"));
}

// The contract section writes to the result area and status line of the whole screen. So an edit
// in the contract can clear an enrollment, and an enrollment can replace an approval, and both
// directions are checked.
TEST_F(HomeScreen, TheContractReviewSharesTheScreensResultAreaAndStatusLine) {
  HomeDriver driver;
  ASSERT_TRUE(driver.showAndOpen());
  ASSERT_TRUE(driver.restore(fixtureKey("buyer")));
  const MarketFixture market = liveMarket();
  driver.fillContract(market);
  // No second result area or status line: the screen's own are the contract's.
  for (const char* absent : {"production-result", "production-copy", "production-status-line"}) {
    EXPECT_EQ(driver.find("contract-panel")->findChild<QWidget*>(absent), nullptr) << absent;
  }

  for (const char* edited : {"production-hash", "production-request"}) {
    SCOPED_TRACE(edited);
    // Fills the shared result with something that is not the contract's own before editing a
    // contract field.
    ASSERT_TRUE(driver.click("production-enrollment"));
    ASSERT_TRUE(driver.visible("production-public-result"));
    // An edit empties the shared result, even when it holds the enrollment; the status stays.
    std::string changed = driver.text(edited).toStdString();
    // Swaps the last character for one that surely differs: '0' becomes '1' and everything else
    // becomes '0'. The length stays the same, and back() needs the text filled in above to be
    // there.
    changed.back() = changed.back() == '0' ? '1' : '0';
    driver.type(edited, changed);
    EXPECT_FALSE(driver.visible("production-public-result"));
    EXPECT_EQ(driver.status(), kRecovered);
    // Puts the right texts back, so the next pass and the review after the loop start from a valid
    // contract.
    driver.fillContract(market);
  }

  ASSERT_TRUE(driver.click("production-review"));
  driver.find<QCheckBox>("production-confirm")->setChecked(true);
  ASSERT_TRUE(driver.click("production-sign"));
  EXPECT_EQ(driver.status(), "Public contract approval created. No payment was signed or sent.");
  // The tone is checked apart from the text, since a success sentence drawn as a refusal would
  // mislead just as much.
  EXPECT_EQ(driver.home().findChild<ProductionStatusLine*>("production-status-line")->tone(),
            ProductionStatusLine::Tone::success);
  ASSERT_TRUE(driver.visible("production-public-result"));
  // The screen's own step empties the shared result in its turn.
  ASSERT_TRUE(driver.click("production-enrollment"));
  EXPECT_EQ(driver.text("production-public-result").toStdString(),
            compactText(driver.session().enrollment()));
}

// A review belongs to the identity it was made with. While an identity step runs the contract
// section is held; if the step succeeds with the same key the review lives on, and if it fails the
// review is dropped.
TEST_F(HomeScreen, ARunningIdentityStepHoldsTheContractReviewAndAFailedOneDropsIt) {
  HomeDriver driver;
  ASSERT_TRUE(driver.showAndOpen());
  ASSERT_TRUE(driver.restore(fixtureKey("buyer")));
  driver.fillContract(liveMarket());
  ASSERT_TRUE(driver.click("production-review"));
  driver.find<QCheckBox>("production-confirm")->setChecked(true);
  ASSERT_TRUE(driver.enabled("production-sign"));

  // Includes the fields and the clear button as well as the approval, so nothing about the
  // contract can change under a running step.
  const std::vector<const char*> contract = {"production-hash",         "production-request",
                                             "production-clear-public", "production-review",
                                             "production-confirm",      "production-sign"};
  // Checking the saved backup again derives its key: long enough to look while it runs.
  driver.type("production-backup",
              backupOf(fixtureKey("buyer"), kFixturePassphrase, driver.session().settings()));
  driver.type("production-password", kFixturePassphrase);
  // Pressed directly, without the driver's waiting, to look at the screen while the step is
  // running.
  driver.button("production-recover")->click();
  ASSERT_TRUE(driver.home().busy());
  for (const char* key : contract) EXPECT_FALSE(driver.enabled(key)) << key << " while busy";
  ASSERT_TRUE(driver.waitIdle());
  // That confirm and sign are enabled again means the review and its tick came through the
  // successful step; nothing was reviewed a second time.
  for (const char* key : contract) EXPECT_TRUE(driver.enabled(key)) << key << " once idle";

  // This text cannot be parsed as a backup, so the step fails although the passphrase is right and
  // the session was unlocked.
  driver.type("production-backup", "not a backup");
  driver.type("production-password", kFixturePassphrase);
  ASSERT_TRUE(driver.click("production-recover"));
  EXPECT_EQ(driver.home().findChild<ProductionStatusLine*>("production-status-line")->tone(),
            ProductionStatusLine::Tone::refusal);
  EXPECT_FALSE(driver.visible("production-reviewed-contract"));
  EXPECT_FALSE(driver.find<QCheckBox>("production-confirm")->isChecked());
  EXPECT_FALSE(driver.enabled("production-sign"));
}

// The fixture's challenges are of its own time, long closed by the system clock: only a clock
// the screen hands on to every section lets them be reviewed.
TEST_F(HomeScreen, TheScreensClockIsTheClockOfEverySection) {
  HomeDriver driver;
  ASSERT_TRUE(driver.showAndOpen());
  ASSERT_TRUE(driver.restore(fixtureKey("buyer")));
  // Deliberately not liveMarket(): with challenges open by the system clock, a section that
  // ignored the screen's clock would pass unnoticed.
  const MarketFixture market;
  const QString requestFile =
      writeRequest("request.json", market.fundingRequest("buyer"), driver.session().settings());
  auto* transfer = driver.find<ProductionTransferPanel>("guided-transfer-panel");
  ASSERT_NE(transfer, nullptr);

  // Lets one loop treat three sections alike although they are filled in differently: by typed
  // texts, by typed hashes, and by a file.
  struct Section {
    const char* name;
    std::function<bool()> reviews;  // fills the section, reviews, and tells whether it passed
  };
  // Every entry fills its section again before reviewing, so it can run once for each time below
  // without relying on what the last run left.
  const std::vector<Section> sections = {
      {"contract",
       [&] {
         driver.fillContract(market);
         return driver.click("production-review") && driver.visible("production-reviewed-contract");
       }},
      {"funding",
       [&] {
         driver.type("funding-contract", market.contractHash());
         driver.type("funding-terms", market.fundingTermsHash());
         driver.type("funding-request", market.fundingRequestText("buyer"));
         return driver.click("funding-review") && driver.visible("funding-reviewed");
       }},
      {"guided transfer",
       [&] {
         // Queues the path that the file dialog is to answer with; one is added for each time the
         // open button is pressed.
         driver.platform.openAnswers.push_back(requestFile);
         if (!driver.click("transfer-open")) return false;
         // The file is read after the click has returned. Reviewing before that ends would judge
         // the section without its new request.
         waitUntil([&] { return !transfer->opening(); });
         return driver.click("transfer-review") && transfer->reviewed();
       }},
  };
  struct Time {
    const char* name;
    std::int64_t now;
    bool reviews;
  };
  // The second time is the end of the funding window plus 3600000 ms, one hour. It needs to fail
  // in all three sections, which shows that they also refuse by this clock and do not just accept.
  for (const Time& time :
       {Time{"inside the challenge windows", market.fundingNow(), true},
        Time{"an hour after they close", market.fundingIssuedAt() + kWindowMs + 3600000, false}}) {
    // Set once on the screen and never on a section, so a section that kept a clock of its own
    // would fail one of the two rounds.
    driver.setNow(time.now);
    for (const Section& section : sections) {
      SCOPED_TRACE(std::string(section.name) + ", " + time.name);
      EXPECT_EQ(section.reviews(), time.reviews);
    }
  }
}

}  // namespace
}  // namespace zel::test
