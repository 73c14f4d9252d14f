/*
 * Runs the identity session against a store kept in memory that can hold, fail, lose or replace a
 * chosen call. A test opens the session, runs an operation through runTask or failureOf, then
 * compares the failure as text, the state that stateOf derives from the session's flags, and what
 * the store holds or was asked. Opening has to come first, since the other operations refuse
 * before it. Two generated identities, made once and shared, supply the genuine records and the
 * foreign ones. Table cases get a store and session of their own, so records and planned faults do
 * not carry over.
 */
#include <gtest/gtest.h>

#include <QCoro/QCoroTask>
#include <exception>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/fault_key_store.h"
#include "support/run_task.h"
#include "support/test_settings.h"
#include "zel_escrow_rehearsal/session/production_identity_session.h"

namespace zel {
namespace {

// Both shared identities are sealed with this passphrase, so a backup of the wrong identity still
// decrypts and has to be refused for what it contains.
const std::string kPassphrase = "identity session passphrase";

// Store calls complete before they return, so a test sees exactly how far an operation got
// before its first worker.
constexpr auto kAtOnce = FaultKeyStore::Completion::atOnce;
using Op = FaultKeyStore::Operation;
using Effect = FaultKeyStore::Effect;

// Exposes the signing guard that the document signing operations build on.
class Session : public ProductionIdentitySession {
 public:
  using ProductionIdentitySession::_verifiedIdentity;
  using ProductionIdentitySession::ProductionIdentitySession;
};

// The kind goes in front of the text, so a case tells an IdentityFailure from a StateFailure even
// where the wording is alike. An exception outside std::exception passes through and fails the
// test.
std::string describe(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const IdentityFailure& e) {
    return std::string("identity: ") + identityProblemName(e.problem());
  } catch (const StateFailure& e) {
    return std::string("state: ") + e.what();
  } catch (const std::exception& e) {
    return std::string("other: ") + e.what();
  }
}

// "none" or the failure's kind and text.
template <typename T>
std::string failureOf(QCoro::Task<T> task) {
  // A result is thrown away; what matters is whether the task failed. Because the task is passed
  // in, a test can start an operation, lock the session or release the store, and then collect the
  // outcome here.
  try {
    runTask(std::move(task));
    return "none";
  } catch (...) {
    return describe(std::current_exception());
  }
}

// Adds the same prefix as describe(), so that the expected and the actual text can be compared as
// whole strings.
std::string state(const std::string_view message) {
  return "state: " + std::string(message);
}

// Folds four flags into one name. Five combinations are legal; anything else, such as verified
// while not unlocked, comes out as "inconsistent" and so fails whichever state a test expected.
std::string stateOf(const ProductionIdentitySession& s) {
  const bool opened = s.storageOpened(), saved = s.identitySaved(), unlocked = s.unlocked(),
             verified = s.recoveryVerified();
  // The public key has to be present exactly when the session is unlocked, so that is checked
  // before the flags are named.
  if (unlocked != s.publicKey().has_value()) return "inconsistent";
  if (!opened && !saved && !unlocked && !verified) return "not opened";
  if (opened && !saved && !unlocked && !verified) return "opened, empty";
  if (opened && saved && !unlocked && !verified) return "opened, locked";
  if (opened && saved && unlocked && !verified) return "unlocked, unverified";
  if (opened && saved && unlocked && verified) return "unlocked and verified";
  return "inconsistent";
}

// Two identities sealed with one passphrase; derivations are slow, so the whole suite shares them.
struct Identities {
  // The order of the members is the order in which they are made: the settings feed both
  // identities, and the backups are taken from the finished identities.
  BuildSettings settings = test::testSettings();
  ProductionIdentity a = ProductionIdentity::generate(settings);
  ProductionIdentity b = ProductionIdentity::generate(settings);
  std::string backupA = a.backup(kPassphrase);
  std::string backupB = b.backup(kPassphrase);
};

// Built at the first call and kept until the program ends, so references into it stay valid in all
// the tests.
const Identities& ids() {
  static const Identities instance;
  return instance;
}

// The same backup as an editor might leave it: members reversed and indented.
std::string reformatted(const std::string& backup) {
  // The result has the same JSON value but different bytes. That separates a comparison by value,
  // which verifyRecovery makes, from storing the exact text, which restoreEmpty does.
  const Json object = parseJson(backup);
  Json reversed = Json::object();
  for (auto it = object.rbegin(); it != object.rend(); ++it) reversed[it.key()] = it.value();
  return "\n" + reversed.dump(2) + "\n";
}

// The body is written out as text so that member order and spacing are fixed here and not taken
// from the session. The backup is parsed before it is hashed, so a reformatted copy gives the same
// backupHash.
std::string checkBody(const std::string& ns, const std::string& backup,
                      const ProductionIdentity& owner) {
  return R"({"schema":"zel-local-recovery-check-v1",)"
         R"("purpose":"remember-local-backup-check-not-payment","namespace":")" +
         ns + R"(","publicKey":")" + owner.publicKey() + R"(","backupHash":")" +
         digest(parseJson(backup)) + "\"}";
}

// A recovery check record written out independently of the session, signed by signer.
std::string checkRecord(const std::string& body, const ProductionIdentity& signer) {
  // The signature covers the 32 bytes of the body's digest, not its hex text, hence the decoding
  // first. The signer is separate from the owner named in the body, so a test can make a record
  // whose signature does not belong to its public key.
  const auto hash = hexDecode(digest(parseJson(body)));
  Hash32 message{};
  std::copy(hash->begin(), hash->end(), message.begin());
  return R"({"body":)" + body + R"(,"signature":")" +
         base64Encode(signer.key().signDigest(message)) + "\"}";
}

class IdentitySessionTest : public ::testing::Test {
 protected:
  // The identity and its recovery check are two records under two names. Tests plan faults and
  // count calls for one of them at a time.
  const std::string& ns() const { return session.identityNamespace(); }
  const std::string& recoveryNs() const { return session.recoveryNamespace(); }
  // The record has to be in the store before open() runs, because open() is what makes the session
  // notice it. With nullopt the session opens on empty storage.
  void openWith(std::optional<std::string> record) {
    if (record) store.records[ns()] = *record;
    runTask(session.open());
  }

  // The store is declared before the session that uses it, so it is made first and destroyed last.
  FaultKeyStore store{kAtOnce};
  Session session{store, ids().settings};
};

TEST_F(IdentitySessionTest, NamesFollowTheBuild) {
  // Canonical text of {role, origin, chain}: members sorted, the chain profile under "chain".
  const std::string scope =
      R"({"chain":{"checkpointHash":"0000000000000050c1e5f69672f459293be14f46e5a494e7a8c8541396f18eeb",)"
      R"("checkpointHeight":961640,)"
      R"("genesis":"000000000019d6689c085ae165831e934ff763ae46a2a6c172b3f1b60a8ce26f",)"
      R"("network":"main"},"origin":"https://market.zel.example","role":"buyer"})";
  // The name is a hash of the exact scope text. A change to the member order, the checkpoint or
  // the origin would give another name, and an identity saved under the old one would no longer be
  // found.
  EXPECT_EQ(ns(), "zel_production_identity_v1_" + hexEncode(sha256(asBytes(scope))));
  EXPECT_EQ(recoveryNs(), ns() + "_recovery_check_v1");

  BuildSettings seller = ids().settings;
  seller.role = "seller";
  // Only the role differs here, and that is enough to keep the buyer's and the seller's records
  // apart in one store.
  EXPECT_NE(ProductionIdentitySession(store, seller).identityNamespace(), ns());
  BuildSettings unknownRole = ids().settings;
  unknownRole.role = "auditor";
  // An unknown role is refused by the constructor, before there is a session that could touch the
  // store.
  EXPECT_THROW([&] { ProductionIdentitySession refused(store, unknownRole); }(), FormatFailure);
}

// A failed open must leave the session as "not opened" and not as "opened, empty", because an
// empty result would permit a create over an identity that merely could not be read.
TEST_F(IdentitySessionTest, OpenReportsWhatTheStoreHolds) {
  struct Case {
    const char* name;
    std::optional<std::string> record;
    bool failRead, lockDuringRead;
    std::string failure, state;
  };
  const std::vector<Case> cases = {
      {"empty", std::nullopt, false, false, "none", "opened, empty"},
      {"saved", ids().backupA, false, false, "none", "opened, locked"},
      {"not a backup", R"({"schema":"zel-production-recovery-v1"})", false, false,
       state(kStorageNotOpened), "not opened"},
      {"read fails", ids().backupA, true, false, "identity: read", "not opened"},
      {"locked while reading", ids().backupA, false, true, state(kStorageNotOpened), "not opened"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FaultKeyStore local(kAtOnce);
    ProductionIdentitySession s(local, ids().settings);
    if (c.record) local.records[s.identityNamespace()] = *c.record;
    if (c.failRead) local.plan(Op::read, s.identityNamespace(), 0, Effect::fail);
    // The store otherwise completes calls at once, and the read would be over before the lock.
    // Holding it leaves open() waiting in the middle.
    if (c.lockDuringRead) local.hold();
    // The operation starts here and stops at the held read. The lock then comes before the
    // release, so the read returns to a session that was locked in the meantime.
    auto task = s.open();
    if (c.lockDuringRead) {
      s.lock();
      local.release();
    }
    EXPECT_EQ(failureOf(std::move(task)), c.failure);
    EXPECT_EQ(stateOf(s), c.state);
  }
}

TEST_F(IdentitySessionTest, CreateSavesOneRecordAndStaysLocked) {
  openWith(std::nullopt);
  // This text is exactly 15 bytes long, as it says, and is refused before anything is written. The
  // 27 bytes of kPassphrase are accepted below.
  EXPECT_EQ(failureOf(session.create("fifteen bytes!!")), "identity: passphrase");
  EXPECT_EQ(store.count(Op::write, ns()), 0);

  const std::string backup = runTask(session.create(kPassphrase));
  // The whole map is compared, so this also shows that create writes no recovery check: the user
  // has yet to prove that the backup can be used.
  EXPECT_EQ(store.records, (std::map<std::string, std::string>{{ns(), backup}}));
  EXPECT_EQ(store.recordsWritten, 1);
  EXPECT_EQ(ProductionIdentity::inspect(backup, ids().settings)["role"], "buyer");
  // Creating saves the identity but does not unlock it, which is why export, enrollment and
  // signing are refused in the checks that follow.
  EXPECT_EQ(stateOf(session), "opened, locked");
  EXPECT_EQ(failureOf(session.exportBackup()), state(kUnlockBeforeExport));
  EXPECT_EQ(failureOf(session.create(kPassphrase)), state(kCreateNeedsEmptyStorage));
  // Written as try and catch because the message is checked as well as the type.
  try {
    session.enrollment();
    ADD_FAILURE() << "enrollment while locked";
  } catch (const StateFailure& e) {
    EXPECT_EQ(e.what(), kVerifyBeforeEnrollment);
  }
  EXPECT_THROW(session._verifiedIdentity("Verify production recovery before signing."),
               StateFailure);
}

TEST_F(IdentitySessionTest, CreateRefusesARecordThatAppearedAfterOpen) {
  openWith(std::nullopt);
  store.records[ns()] = ids().backupB;  // saved by another process
  // The session still believes that the storage is empty, so this failure comes from create
  // reading the store once more. A record already known at open gives kCreateNeedsEmptyStorage
  // instead.
  EXPECT_EQ(failureOf(session.create(kPassphrase)), state(kIdentityExists));
  EXPECT_EQ(store.count(Op::write, ns()), 0);
  EXPECT_EQ(store.records[ns()], ids().backupB);
}

TEST_F(IdentitySessionTest, PreconditionsRefuseBeforeAnyWrite) {
  using Act = std::function<std::string(Session&)>;
  // Each act turns its outcome into text at once, which lets create, whose task returns the
  // backup, share a table with operations that return nothing.
  const Act create = [](Session& s) { return failureOf(s.create(kPassphrase)); };
  const Act unlock = [](Session& s) { return failureOf(s.unlock(kPassphrase)); };
  const Act verify = [](Session& s) {
    return failureOf(s.verifyRecovery(ids().backupA, kPassphrase));
  };
  const Act restore = [](Session& s) {
    return failureOf(s.restoreEmpty(ids().backupA, kPassphrase));
  };
  // recordAtOpen is what open() sees. recordAfterOpen is put into the store behind the session's
  // back, for operations that must not rely on what open() found.
  struct Case {
    const char* name;
    bool open;
    std::optional<std::string> recordAtOpen, recordAfterOpen;
    Act act;
    std::string failure;
  };
  const std::optional<std::string> none, a = ids().backupA, b = ids().backupB;
  // Before opening, create and restore report that they need empty storage, while unlock and
  // verify ask for opening first. The last case differs: the session saw empty storage, and a
  // fresh read finds the newer record.
  const std::vector<Case> cases = {
      {"create before open", false, none, none, create, state(kCreateNeedsEmptyStorage)},
      {"unlock before open", false, none, none, unlock, state(kOpenStorageFirst)},
      {"verify before open", false, none, none, verify, state(kOpenStorageFirst)},
      {"restore before open", false, none, none, restore, state(kImportNeedsEmptyStorage)},
      {"create over a saved identity", true, a, none, create, state(kCreateNeedsEmptyStorage)},
      {"unlock empty storage", true, none, none, unlock, state(kNoIdentityFound)},
      {"verify on empty storage", true, none, none, verify, state(kRestoreFirst)},
      {"restore over a saved identity", true, a, none, restore, state(kImportNeedsEmptyStorage)},
      {"restore over a record saved after open", true, none, b, restore, state(kNeverOverwrite)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FaultKeyStore local(kAtOnce);
    Session s(local, ids().settings);
    if (c.recordAtOpen) local.records[s.identityNamespace()] = *c.recordAtOpen;
    if (c.open) runTask(s.open());
    if (c.recordAfterOpen) local.records[s.identityNamespace()] = *c.recordAfterOpen;
    EXPECT_EQ(c.act(s), c.failure);
    EXPECT_EQ(local.count(Op::write, s.identityNamespace()), 0);
    EXPECT_FALSE(s.unlocked());
  }
}

// Follows one identity from unlock through verification, lock and a second unlock. Export works as
// soon as the session is unlocked, while enrollment also needs the verification.
TEST_F(IdentitySessionTest, VerificationIsRememberedAcrossUnlocks) {
  const Identities& id = ids();
  openWith(id.backupA);
  runTask(session.unlock(kPassphrase));
  EXPECT_EQ(stateOf(session), "unlocked, unverified");
  EXPECT_EQ(session.publicKey(), id.a.publicKey());
  EXPECT_EQ(runTask(session.exportBackup()), id.backupA);
  EXPECT_THROW(session.enrollment(), StateFailure);

  // The pasted text differs in bytes from the stored record but has the same JSON value, and that
  // is enough to verify it.
  runTask(session.verifyRecovery(reformatted(id.backupA), kPassphrase));
  EXPECT_EQ(stateOf(session), "unlocked and verified");
  const std::string check = checkRecord(checkBody(ns(), id.backupA, id.a), id.a);
  // The record is compared as text, signature included, so this also relies on signing the same
  // digest giving the same signature again.
  EXPECT_EQ(store.records[recoveryNs()], check);
  // The argument is the message for a refusal, which is not needed here because the identity is
  // verified.
  EXPECT_EQ(session._verifiedIdentity("unused").publicKey(), id.a.publicKey());
  EXPECT_EQ(compactText(session.enrollment()),
            R"({"schema":"zel-production-enrollment-v1","chainProfile":)" +
                compactText(chainProfile()) + R"(,"origin":")" + id.settings.marketOrigin +
                R"(","role":"buyer","publicKey":")" + id.a.publicKey() +
                R"(","recoveryVerifiedLocally":true})");

  // A second check signs the identical record, which the store takes without writing.
  runTask(session.verifyRecovery(id.backupA, kPassphrase));
  EXPECT_EQ(stateOf(session), "unlocked and verified");
  EXPECT_EQ(store.records[recoveryNs()], check);
  // One write in all: the identity was put straight into the map by openWith, so the count covers
  // the first recovery check and shows that the second added nothing.
  EXPECT_EQ(store.recordsWritten, 1);

  // Locking clears the unlocked and verified flags but leaves the check record in the store. The
  // next unlock finds it there and needs no pasted backup.
  session.lock();
  EXPECT_EQ(stateOf(session), "opened, locked");
  runTask(session.unlock(kPassphrase));
  EXPECT_EQ(stateOf(session), "unlocked and verified");
}

TEST_F(IdentitySessionTest, RefusedRecoveryLeavesTheIdentityLocked) {
  struct Case {
    const char* name;
    std::function<QCoro::Task<void>(Session&)> act;
    std::string failure;
  };
  // The cases fail at different steps: a sound backup that does not match the stored one, text
  // that cannot be read as a backup, and a stored record that the passphrase does not open.
  const std::vector<Case> cases = {
      {"backup of another identity",
       [](Session& s) { return s.verifyRecovery(ids().backupB, kPassphrase); },
       state(kRecoveryMismatch)},
      {"pasted text is not JSON",
       [](Session& s) { return s.verifyRecovery("not a backup", kPassphrase); },
       "identity: backup"},
      {"wrong passphrase", [](Session& s) { return s.unlock("a different passphrase"); },
       "identity: decrypt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FaultKeyStore local(kAtOnce);
    Session s(local, ids().settings);
    local.records[s.identityNamespace()] = ids().backupA;
    runTask(s.open());
    EXPECT_EQ(failureOf(c.act(s)), c.failure);
    EXPECT_EQ(stateOf(s), "opened, locked");
    // One record means that the refused attempt left no recovery check behind, so a later unlock
    // cannot come out as verified because of it.
    EXPECT_EQ(local.records.size(), 1u);
  }
}

TEST_F(IdentitySessionTest, OnlyAGenuineRecoveryCheckVerifiesAtUnlock) {
  const Identities& id = ids();
  const std::string body = checkBody(ns(), id.backupA, id.a);
  const std::string genuine = checkRecord(body, id.a);
  // Puts spaces after the opening brace, so the value and signature stay genuine while the length
  // is exact: 1 for the brace, length - genuine.size() spaces, and genuine.size() - 1 for the
  // rest. The length must not be below that of the genuine record, or the unsigned subtraction
  // wraps around.
  const auto padded = [&](std::size_t length) {
    return "{" + std::string(length - genuine.size(), ' ') + genuine.substr(1);
  };
  std::string editedBody = body;
  // One letter changes and the length does not, so the edited body fits exactly over the old one
  // in the next step.
  editedBody.replace(editedBody.find("remember"), 8, "Remember");
  // The body starts at offset 8, right after the eight characters {"body": of the record. The
  // signature behind it still belongs to the unedited body.
  const std::string edited = checkRecord(body, id.a).replace(8, body.size(), editedBody);
  struct Case {
    const char* name;
    std::string record;
    bool verified;
  };
  // The two padded records show the limit: 2048 characters still verify, and one more does not.
  // The copied check is sound in itself, signed by the identity it names, but that is not the
  // identity stored here.
  const std::vector<Case> cases = {
      {"genuine, 2048 characters", padded(2048), true},
      {"genuine, 2049 characters", padded(2049), false},
      {"body edited", edited, false},
      {"signed by another identity", checkRecord(body, id.b), false},
      {"copied from another identity", checkRecord(checkBody(ns(), id.backupB, id.b), id.b), false},
      {"extra member", genuine.substr(0, genuine.size() - 1) + R"(,"note":1})", false},
      {"not JSON", genuine.substr(1), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FaultKeyStore local(kAtOnce);
    Session s(local, id.settings);
    local.records = {{s.identityNamespace(), id.backupA}, {s.recoveryNamespace(), c.record}};
    runTask(s.open());
    runTask(s.unlock(kPassphrase));
    // A check that does not hold is no reason to refuse the passphrase: unlock succeeds and the
    // session merely stays unverified. A check that cannot be read is treated differently, as
    // StoreFailuresMapToTheirProblems shows.
    EXPECT_EQ(stateOf(s), c.verified ? "unlocked and verified" : "unlocked, unverified");
  }
}

TEST_F(IdentitySessionTest, LockCancelsAnOperationWaitingForItsWorker) {
  struct Case {
    const char* name;
    std::optional<std::string> record;
    std::function<QCoro::Task<void>(Session&)> act;
    std::string state;
  };
  // The create case wraps its task in a coroutine that drops the returned backup, so that it fits
  // the table's void signature.
  const std::vector<Case> cases = {
      {"unlock", ids().backupA, [](Session& s) { return s.unlock(kPassphrase); }, "opened, locked"},
      {"verify", ids().backupA,
       [](Session& s) { return s.verifyRecovery(ids().backupA, kPassphrase); }, "opened, locked"},
      {"create", std::nullopt,
       [](Session& s) -> QCoro::Task<void> { co_await s.create(kPassphrase); }, "opened, empty"},
      {"restore", std::nullopt,
       [](Session& s) { return s.restoreEmpty(ids().backupA, kPassphrase); }, "opened, empty"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FaultKeyStore local(kAtOnce);
    Session s(local, ids().settings);
    if (c.record) local.records[s.identityNamespace()] = *c.record;
    runTask(s.open());
    // The call runs the operation up to its first real wait. Store calls complete at once, so that
    // wait is for the worker.
    auto task = c.act(s);
    // The record has been read: the only thing left to wait for is the worker.
    ASSERT_EQ(local.count(Op::read, s.identityNamespace()), 2);
    // Together with the count of two reads, one by open() and one by the operation, this pins the
    // moment of the lock: after the store was read and before the worker's result is used.
    ASSERT_FALSE(task.isReady());
    s.lock();
    EXPECT_EQ(failureOf(std::move(task)), state(kCancelledByLocking));
    EXPECT_EQ(stateOf(s), c.state);
    // The store is as it was before the operation: the saved identity is still there, or the empty
    // store is still empty.
    EXPECT_EQ(local.records.size(), c.record ? 1u : 0u);
    EXPECT_EQ(local.count(Op::write, s.identityNamespace()), 0);
  }
}

TEST_F(IdentitySessionTest, RestoreStoresThePastedTextExactly) {
  const std::string pasted = reformatted(ids().backupA);
  openWith(std::nullopt);
  // Restoring proves the backup and the passphrase in the same step, so the session ends up
  // verified without a separate verifyRecovery.
  runTask(session.restoreEmpty(pasted, kPassphrase));
  EXPECT_EQ(stateOf(session), "unlocked and verified");
  EXPECT_EQ(store.records[ns()], pasted);
  // The check hashes the backup's JSON value, so it is the one the compact form would give.
  EXPECT_EQ(store.records[recoveryNs()],
            checkRecord(checkBody(ns(), ids().backupA, ids().a), ids().a));
  EXPECT_EQ(runTask(session.exportBackup()), pasted);

  session.lock();
  // The stored text is the reformatted one, and the check still matches it at unlock because both
  // sides hash the JSON value.
  runTask(session.unlock(kPassphrase));
  EXPECT_EQ(stateOf(session), "unlocked and verified");
}

// One planned call of the store goes wrong while an operation runs on a session of its own.
struct StoreFault {
  // The flags set the scene: saved puts the first identity into the store before opening,
  // unlockFirst unlocks it before the fault is planned, and recoveryRecord aims the fault at the
  // recovery check instead of the identity.
  const char* name;
  bool saved, unlockFirst, recoveryRecord;
  // Counts from zero among the matching calls made after the fault is planned. For create, read 0
  // looks whether storage is empty and read 1 reads the saved record back.
  int nth;
  Op op;
  Effect effect;  // a replace leaves the other identity's backup behind
  std::function<QCoro::Task<void>(Session&)> act;
  std::string failure, state;
};

void expectStoreFaults(const std::vector<StoreFault>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FaultKeyStore local(kAtOnce);
    Session s(local, ids().settings);
    if (c.saved) local.records[s.identityNamespace()] = ids().backupA;
    runTask(s.open());
    if (c.unlockFirst) runTask(s.unlock(kPassphrase));
    // Planned after open and the optional unlock, so that their reads are not counted and nth
    // refers to the operation under test alone.
    local.plan(c.op, c.recoveryRecord ? s.recoveryNamespace() : s.identityNamespace(), c.nth,
               c.effect, c.effect == Effect::replace ? ids().backupB : std::string());
    EXPECT_EQ(failureOf(c.act(s)), c.failure);
    EXPECT_EQ(stateOf(s), c.state);
  }
}

TEST_F(IdentitySessionTest, StoreFailuresMapToTheirProblems) {
  const auto create = [](Session& s) -> QCoro::Task<void> { co_await s.create(kPassphrase); };
  const auto restore = [](Session& s) { return s.restoreEmpty(ids().backupA, kPassphrase); };
  const auto unlock = [](Session& s) { return s.unlock(kPassphrase); };
  const auto exportBackup = [](Session& s) -> QCoro::Task<void> { co_await s.exportBackup(); };
  // The states show how far an operation got. When the save fails, storage still counts as empty;
  // when it is lost or cannot be read back, the session already counts an identity as saved. In a
  // restore, failing to read the check back is reported as a write problem, because it belongs to
  // saving the check.
  expectStoreFaults({
      {"create: save fails", false, false, false, 0, Op::write, Effect::fail, create,
       "identity: write", "opened, empty"},
      {"create: save lost", false, false, false, 0, Op::write, Effect::lose, create,
       "identity: verifyWrite", "opened, locked"},
      {"create: read back fails", false, false, false, 1, Op::read, Effect::fail, create,
       "identity: read", "opened, locked"},
      {"unlock: reading the check fails", true, false, true, 0, Op::read, Effect::fail, unlock,
       "identity: read", "opened, locked"},
      {"restore: saving the check fails", false, false, true, 0, Op::write, Effect::fail, restore,
       "identity: write", "opened, locked"},
      {"restore: reading the check back fails", false, false, true, 0, Op::read, Effect::fail,
       restore, "identity: write", "opened, locked"},
      {"restore: check lost", false, false, true, 0, Op::write, Effect::lose, restore,
       "identity: verifyWrite", "opened, locked"},
      {"export: read fails", true, true, false, 0, Op::read, Effect::fail, exportBackup,
       "identity: read", "unlocked, unverified"},
  });
}

TEST_F(IdentitySessionTest, ARecordReplacedMidwayIsRefused) {
  const auto unlock = [](Session& s) { return s.unlock(kPassphrase); };
  const auto verify = [](Session& s) { return s.verifyRecovery(ids().backupA, kPassphrase); };
  const auto restore = [](Session& s) { return s.restoreEmpty(ids().backupA, kPassphrase); };
  const auto exportBackup = [](Session& s) -> QCoro::Task<void> { co_await s.exportBackup(); };
  // The nth later read of the identity record finds it replaced.
  constexpr Op read = Op::read;
  constexpr Effect replace = Effect::replace;
  // Unlock and verify read the identity at the start, after their workers and after the recovery
  // check, as reads 0, 1 and 2. A restore looks for an existing record with read 0, reads its own
  // back with 1 and looks once more with 2. A refused export leaves the session unlocked, while
  // the others end locked.
  expectStoreFaults({
      {"unlock, after the worker", true, false, false, 1, read, replace, unlock,
       state(kChangedDuringUnlock), "opened, locked"},
      {"unlock, after the recovery check", true, false, false, 2, read, replace, unlock,
       state(kChangedDuringUnlock), "opened, locked"},
      {"verify, after the workers", true, false, false, 1, read, replace, verify,
       state(kRecoveryMismatch), "opened, locked"},
      {"verify, after the recovery check", true, false, false, 2, read, replace, verify,
       state(kChangedDuringRecovery), "opened, locked"},
      {"restore, reading back", false, false, false, 1, read, replace, restore,
       "identity: verifyWrite", "opened, locked"},
      {"restore, after the recovery check", false, false, false, 2, read, replace, restore,
       state(kChangedDuringRecovery), "opened, locked"},
      {"export", true, true, false, 0, read, replace, exportBackup, state(kStoredIdentityChanged),
       "unlocked, unverified"},
  });
}

TEST_F(IdentitySessionTest, QueueRunsInCallOrderAfterAFailure) {
  // Two sessions of one build share the queue of their namespace.
  Session other(store, ids().settings);
  runTask(session.open());
  runTask(other.open());
  // With the store held, the first operation stays at its first read, and the others can be
  // started behind it while it waits.
  store.hold();
  // The fault hits the next read of the identity, which is the first operation's. The failure must
  // not block the queue or spill over into the second operation.
  store.plan(Op::read, ns(), 0, Effect::fail);
  const std::size_t before = store.calls.size();

  auto first = session.create(kPassphrase);
  auto second = other.restoreEmpty(ids().backupA, kPassphrase);
  auto third = session.create(kPassphrase);
  EXPECT_EQ(store.calls.size(), before + 1);  // the others wait for the first

  store.release();
  // The third is awaited first, to show that the order of the calls decides and not the order in
  // which their results are collected. It finds the identity that the second has just restored.
  EXPECT_EQ(failureOf(std::move(third)), state(kIdentityExists));
  EXPECT_EQ(failureOf(std::move(first)), "identity: read");
  EXPECT_EQ(failureOf(std::move(second)), "none");
  EXPECT_EQ(store.records[ns()], ids().backupA);
  // One write of the identity, made by the second operation: the first failed at its read and the
  // third was refused after its own.
  EXPECT_EQ(store.count(Op::write, ns()), 1);
  EXPECT_EQ(store.calls.back().operation, Op::read);  // the third only read, after everything else
  EXPECT_EQ(stateOf(other), "unlocked and verified");
  // This session still reports the storage as it found it at open. The restore ran in the other
  // session and does not change these flags, which is why create has to read the store afresh.
  EXPECT_EQ(stateOf(session), "opened, empty");
}

}  // namespace
}  // namespace zel
