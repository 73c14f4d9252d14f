/*
 * Runs the desktop key store on real files in a temporary folder and holds it to its rules: a
 * saved record is never replaced, an interrupted save stays visible, and bad names or texts touch
 * no file. Tests usually save and load through the fixture, which runs the store's coroutines to
 * their end, and compare snapshots of the folder tree around a refused call. Others swap in a
 * faulty protection, hooked file access, a changed environment or a second store on the same
 * folder. The in-memory double is held to the same replacement rule. With a helper program
 * configured, separate processes compete for the store's lock.
 */
#include "zel_escrow_desktop/desktop_key_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QCoreApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <thread>

#include "support/damaged_copies.h"
#include "support/fault_key_store.h"
#include "support/fifo_swap.h"
#include "support/record_files.h"
#include "support/run_task.h"
#include "support/writer_processes.h"
#include "zel_market_escrow_lab/failures.h"

namespace zel {
namespace {

namespace fs = std::filesystem;

using test::expectFailure;
using test::kCannotReplace;
using test::kInterrupted;
using test::name;
using test::put;
using test::slurp;
using test::snapshot;

// Sets environment variables for one test and restores them afterwards.
class Environment {
 public:
  // Runs at the end of the scope, also when a test leaves early. A variable that was absent before
  // is removed again, not left behind as an empty string.
  ~Environment() {
    for (const auto& [variable, value] : saved_) {
      if (value) {
        ::setenv(variable.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(variable.c_str());
      }
    }
  }
  void set(const std::string& variable, std::optional<std::string> value) {
    // Only the first change of a variable records its old value; a second one would otherwise save
    // the test's own value and restore that.
    if (!saved_.contains(variable)) {
      // The old value is copied at once, because the pointer from getenv may go stale when setenv
      // changes the environment.
      const char* old = std::getenv(variable.c_str());
      saved_[variable] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    if (value) {
      ::setenv(variable.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(variable.c_str());
    }
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

// The key file lies under `config`, apart from `local`, so tests can check separately that no data
// folder and no key were created. The store comes last because it is built from the paths above
// it.
class KeyStoreTest : public ::testing::Test {
 protected:
  // Drives the write to its end on the event loop; a failure inside the coroutine is thrown from
  // here, which is what the expectFailure calls rely on.
  void save(const std::string& storageNamespace, const std::string& text) {
    runTask(store.write(storageNamespace, text));
  }
  std::optional<SecretText> load(const std::string& storageNamespace) {
    return runTask(store.read(storageNamespace));
  }
  // The pending name is the full record name plus a suffix, so a record `x.dpapi` has
  // `x.dpapi.pending` beside it.
  fs::path pendingOf(const std::string& storageNamespace) {
    return store._file(storageNamespace).string() + ".pending";
  }

  QTemporaryDir temp;
  const fs::path root = temp.path().toStdString();
  const fs::path local = root / "local";
  const fs::path dataDir = local / "ZelMarket" / "Signer";
  const fs::path keyFile = root / "config" / "ZelMarket" / "data-protection.key";
  DesktopKeyStore store{dataDir, keyFileDataProtection(keyFile)};
};

TEST_F(KeyStoreTest, SavesOnceAndNeverReplaces) {
  const std::string text = R"({"schema":"zel-production-recovery-v1","note":"grüße"})";
  save(name(), text);
  EXPECT_EQ(load(name()), text);

  const fs::path record = store._file(name());
  EXPECT_EQ(record, dataDir / (name() + ".dpapi"));
  const std::string sealed = slurp(record);
  EXPECT_EQ(sealed.find("zel-production-recovery-v1"), std::string::npos);
  struct stat before {};
  ASSERT_EQ(::lstat(record.c_str(), &before), 0);

  // Saving the same text again succeeds without touching the file. The inode would reveal a
  // replacement by rename, and the modification time, down to nanoseconds, a rewrite in place.
  save(name(), text);
  struct stat after {};
  ASSERT_EQ(::lstat(record.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);

  // One added space makes it a different record. The refusal must leave both the sealed bytes and
  // the text read back as they were.
  expectFailure<StateFailure>([&] { save(name(), text + " "); }, kCannotReplace);
  EXPECT_EQ(slurp(record), sealed);
  EXPECT_EQ(load(name()), text);

  const std::map<std::string, std::string> files = snapshot(dataDir);
  // Exactly two files: the lock file stays after a save, but no pending file does.
  ASSERT_EQ(files.size(), 2u);
  EXPECT_TRUE(files.contains(name() + ".dpapi"));
  EXPECT_TRUE(files.contains("write.lock"));
  // The master key lives outside the data folder and only its owner may read it.
  struct stat key {};
  ASSERT_EQ(::stat(keyFile.c_str(), &key), 0);
  EXPECT_EQ(key.st_mode & 0777, 0600u);
  EXPECT_EQ(key.st_size, 32);
}

TEST_F(KeyStoreTest, LeftoverPendingFileFollowsTheStateTable) {
  // Done first so that the folder, the lock file and the master key already exist; otherwise the
  // first save in the loop could create them and upset the snapshot comparison.
  save(name('0'), "makes the folder and the lock file");
  struct Case {
    const char* label;
    bool saved;
    std::string text;
    // No value means that the save is accepted.
    std::optional<std::string_view> writeFailure;
  };
  const Case cases[] = {
      {"pending only, same text", false, "record", kInterrupted},
      {"pending only, other text", false, "other", kInterrupted},
      {"saved and pending, same text", true, "record", std::nullopt},
      {"saved and pending, other text", true, "other", kCannotReplace},
  };
  char digit = '1';
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string ns = name(digit++);
    if (c.saved) save(ns, "record");
    // These bytes were never sealed, yet the expected answer is the interrupted save and not a
    // protection failure: the mere presence of the file decides.
    put(pendingOf(ns), "left by an interrupted save");
    const auto before = snapshot(root);

    // A load refuses in all four cases, even where a complete record is saved beside the pending
    // file.
    expectFailure<StateFailure>([&] { load(ns); }, kInterrupted);
    if (c.writeFailure) {
      expectFailure<StateFailure>([&] { save(ns, c.text); }, *c.writeFailure);
    } else {
      save(ns, c.text);
    }
    // Holds after the accepted save as well: the same text is confirmed against the saved record,
    // and the pending file stays where it is.
    EXPECT_EQ(snapshot(root), before);
  }
}

// A load and a save must refuse with the same message, since a save has to judge whatever already
// stands at the record's path. Links are refused even when their target is a valid record.
TEST_F(KeyStoreTest, RefusesRecordFilesThatAreNotPlausibleSealedFiles) {
  save(name('0'), "a valid record");
  const fs::path valid = store._file(name('0'));
  struct Case {
    const char* label;
    std::function<void(const fs::path&)> make;
    std::string_view failure;
  };
  // The two sizes sit on either side of the limit: 16385 bytes are refused for their size, while
  // 16384 pass that check and fail only when unsealing is tried.
  const Case cases[] = {
      {"directory", [](const fs::path& p) { fs::create_directory(p); },
       "Regular identity file required"},
      {"link to a valid record", [&](const fs::path& p) { fs::create_symlink(valid, p); },
       "Regular identity file required"},
      {"dangling link", [&](const fs::path& p) { fs::create_symlink(root / "nowhere", p); },
       "Regular identity file required"},
      {"FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
       "Regular identity file required"},
      {"empty file", [](const fs::path& p) { put(p, ""); }, "Invalid identity file"},
      {"16385 bytes", [](const fs::path& p) { put(p, std::string(16385, 'x')); },
       "Identity file too large"},
      {"16384 bytes, not sealed by us", [](const fs::path& p) { put(p, std::string(16384, 'x')); },
       kProtectionUnavailable},
  };
  char digit = '1';
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string ns = name(digit++);
    c.make(store._file(ns));
    const auto before = snapshot(root);
    expectFailure<StateFailure>([&] { load(ns); }, c.failure);
    expectFailure<StateFailure>([&] { save(ns, "record"); }, c.failure);
    // The refused save may not remove or replace the odd entry, nor leave a pending file beside
    // it.
    EXPECT_EQ(snapshot(root), before);
  }
}

// A FIFO without a writer put at a file after the store took its type (another process at the
// right moment): the open must not wait for a writer, and the open file's own type refuses it.
TEST_F(KeyStoreTest, AFifoPutThereAfterTheTypeCheckIsRefusedWithoutWaiting) {
  const auto files = std::make_shared<FaultFiles>();
  // Shares folder and key with the fixture's store but goes through hooked file access. Records
  // are prepared with the fixture's store, so those saves do not use up the type checks being
  // counted.
  const DesktopKeyStore seamed{dataDir, keyFileDataProtection(keyFile), files};
  struct Case {
    const char* label;
    std::string storageNamespace;
    bool saved;     // a record is there before
    bool pending;   // the FIFO takes the place of the pending file, not of the record
    int typeCheck;  // the FIFO comes after this type check of its path
    std::function<void(const std::string&)> act;
  };
  // The pending case waits for the second type check, because the FIFO has to replace the file
  // that the save itself wrote and is about to read back.
  const Case cases[] = {
      {"read", name('1'), true, false, 1,
       [&](const std::string& ns) { (void)seamed.readBlocking(ns); }},
      {"save over a saved record", name('2'), true, false, 1,
       [&](const std::string& ns) { seamed.writeBlocking(ns, "another record"); }},
      {"pending file read back", name('3'), false, true, 2,
       [&](const std::string& ns) { seamed.writeBlocking(ns, "record"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    if (c.saved) save(c.storageNamespace, "record");
    const fs::path fifo =
        c.pending ? pendingOf(c.storageNamespace) : store._file(c.storageNamespace);
    test::fifoAfterTypeCheck(*files, fifo, c.typeCheck);
    const bool held = test::heldByFifo(fifo, [&] {
      expectFailure<StateFailure>([&] { c.act(c.storageNamespace); },
                                  "Regular identity file required");
    });
    // Drops the hook before the next case prepares its own file and sets a new one.
    files->after = nullptr;
    EXPECT_FALSE(held) << "the open waited for a writer";
    EXPECT_TRUE(fs::is_fifo(fs::symlink_status(fifo))) << "the swap happened";
  }
}

TEST_F(KeyStoreTest, NothingIsCreatedBeforeTheFirstValidSave) {
  // A valid name without a record reads as nothing, not as a failure, even while the data folder
  // does not exist.
  EXPECT_EQ(load(name()), std::nullopt);
  EXPECT_EQ(load(name('b', "_recovery_check_v1")), std::nullopt);

  // Each name breaks one rule: upper case, 63 or 65 characters around the accepted 64, an unknown
  // or doubled suffix, a trailing newline or NUL, another prefix, a path step, or nothing at all.
  // The NUL needs its explicit length, or the string would end before it.
  const std::string badNames[] = {
      name('A'),
      "zel_production_identity_v1_" + std::string(63, 'a'),
      "zel_production_identity_v1_" + std::string(65, 'a'),
      name('a', "_recovery_check_v2"),
      name('a', "_recovery_check_v1_recovery_check_v1"),
      name('a', "\n"),
      name('a', std::string_view("\0", 1)),
      "zel_production_identity_v2_" + std::string(64, 'a'),
      "../" + name(),
      "",
  };
  for (const std::string& bad : badNames) {
    SCOPED_TRACE(bad);
    expectFailure<ArgumentFailure>([&] { load(bad); }, "Invalid storage namespace");
    expectFailure<ArgumentFailure>([&] { save(bad, "record"); }, "Invalid storage namespace");
  }

  // The limit counts bytes, not characters: 4096 two-byte letters make exactly 8192 bytes, and one
  // more "a" makes 8193, which is refused below.
  std::string twoByte;
  for (int i = 0; i < 4096; ++i) twoByte += "é";
  ASSERT_EQ(twoByte.size(), 8192u);
  const std::string badTexts[] = {
      "",
      std::string(8193, 'a'),
      twoByte + "a",
      "truncated \xC3",
      "overlong \xC0\xAF",
      "surrogate \xED\xA0\x80",
      "beyond U+10FFFF \xF4\x90\x80\x80",
  };
  for (const std::string& bad : badTexts) {
    // The trace shows only the size, as these texts are very long, empty or not valid UTF-8.
    SCOPED_TRACE(bad.size());
    expectFailure<ArgumentFailure>([&] { save(name(), bad); }, "Invalid identity record");
  }
  // Must stay ahead of the valid saves below: it shows that the refused names and texts, and the
  // two empty reads, created neither a data folder nor a key.
  EXPECT_FALSE(fs::exists(local));
  EXPECT_FALSE(fs::exists(keyFile));

  // 2048 four-byte characters are again 8192 bytes, so the three texts below reach the limit with
  // different character counts and must all be accepted.
  std::string fourByte;
  for (int i = 0; i < 2048; ++i) fourByte += "\xF0\x9F\x98\x80";
  char digit = '1';
  for (const std::string& text : {twoByte, fourByte, std::string(8192, 'a')}) {
    const std::string ns = name(digit++, "_recovery_check_v1");
    save(ns, text);
    EXPECT_EQ(load(ns), text);
  }
}

TEST_F(KeyStoreTest, BlobsOfAnotherKeyOrDamagedBlobsNeverOpen) {
  save(name(), "record");
  const std::string sealed = slurp(store._file(name()));

  // Same data folder, different master key. This store can save and read its own record there, but
  // not the one sealed under the first key.
  DesktopKeyStore otherUser(dataDir, keyFileDataProtection(root / "other" / "key"));
  otherUser.writeBlocking(name('b'), "their own record");
  EXPECT_EQ(otherUser.readBlocking(name('b')), "their own record");
  expectFailure<StateFailure>([&] { otherUser.readBlocking(name()); }, kProtectionUnavailable);
  // Even the same text is refused: the existing record cannot be opened, so there is nothing to
  // compare it with.
  expectFailure<StateFailure>([&] { otherUser.writeBlocking(name(), "record"); },
                              kProtectionUnavailable);
  EXPECT_EQ(slurp(store._file(name())), sealed);

  DesktopKeyStore noKey(dataDir, keyFileDataProtection(root / "none" / "key"));
  expectFailure<StateFailure>([&] { noKey.readBlocking(name()); }, kProtectionUnavailable);
  // Unsealing must not create a missing key, since a new key could not open an existing record
  // anyway.
  EXPECT_FALSE(fs::exists(root / "none"));

  // One byte short of the 32 that a key file holds.
  put(root / "short" / "key", std::string(31, 'k'));
  DesktopKeyStore shortKey(dataDir, keyFileDataProtection(root / "short" / "key"));
  expectFailure<StateFailure>([&] { shortKey.readBlocking(name()); }, kProtectionUnavailable);

  // One changed byte in any of the named parts, one byte missing or one byte too many must each
  // make the whole blob unreadable. The labels tell which part an offset falls in.
  const std::pair<const char*, std::string> damaged[] = {
      {"version", test::flipped(sealed, 0)},
      {"nonce", test::flipped(sealed, 3)},
      {"ciphertext", test::flipped(sealed, 14)},
      {"tag", test::flipped(sealed, sealed.size() - 1)},
      {"truncated", sealed.substr(0, sealed.size() - 1)},
      {"extended", sealed + "x"},
      {"one byte", sealed.substr(0, 1)},
  };
  char digit = '1';
  for (const auto& [label, blob] : damaged) {
    SCOPED_TRACE(label);
    const std::string ns = name(digit++);
    // Written straight to the record's path, because the store itself would never produce such a
    // file.
    put(store._file(ns), blob);
    expectFailure<StateFailure>([&] { load(ns); }, kProtectionUnavailable);
  }
}

// Seals with the real protection but can misbehave in one chosen way.
class MisbehavingProtection final : public DataProtection {
 public:
  // One fault yields a valid blob that opens to different text, the other a result one byte longer
  // than the allowed maximum.
  enum class Fault { sealsOtherText, oversizedOutput };
  MisbehavingProtection(std::shared_ptr<const DataProtection> real, Fault fault)
      : real_(std::move(real)), fault_(fault) {}
  SecretBytes protect(ByteView data, ProtectDirection direction) const override {
    // Unsealing stays honest, so the store's read-back sees what was really sealed.
    if (direction == ProtectDirection::unseal) return real_->protect(data, direction);
    if (fault_ == Fault::oversizedOutput) return SecretBytes(kProtectedOutputMax + 1);
    // For "record" this seals "record!": the blob opens without error, and only comparing the text
    // reveals the difference.
    Bytes other(data.begin(), data.end());
    other.push_back('!');
    return real_->protect(other, direction);
  }

 private:
  std::shared_ptr<const DataProtection> real_;
  Fault fault_;
};

TEST_F(KeyStoreTest, ProtectionFaultsLeaveOnlyWhatTheyMust) {
  save(name('0'), "makes the folder and the lock file");
  const auto real = keyFileDataProtection(keyFile);

  DesktopKeyStore oversized(dataDir, std::make_shared<MisbehavingProtection>(
                                         real, MisbehavingProtection::Fault::oversizedOutput));
  // A plain file stands where the key's parent folder would be, so the key can be neither loaded
  // nor created.
  put(root / "blocked", "a file where the key folder should be");
  DesktopKeyStore blocked(dataDir, keyFileDataProtection(root / "blocked" / "key"));
  for (DesktopKeyStore* refusing : {&oversized, &blocked}) {
    const auto before = snapshot(root);
    expectFailure<StateFailure>([&] { refusing->writeBlocking(name(), "record"); },
                                kProtectionUnavailable);
    // Both faults show up while sealing, before anything is written, so not even a pending file
    // may remain.
    EXPECT_EQ(snapshot(root), before);
  }

  DesktopKeyStore lying(dataDir, std::make_shared<MisbehavingProtection>(
                                     real, MisbehavingProtection::Fault::sealsOtherText));
  expectFailure<StateFailure>([&] { runTask(lying.write(name(), "record")); },
                              "Protected write verification failed");
  // Here the fault shows only once the pending file is written and read back. That file stays as
  // the mark of a failed save, and the record's own name never appears.
  EXPECT_TRUE(fs::is_regular_file(pendingOf(name())));
  EXPECT_FALSE(fs::exists(store._file(name())));
  // A store with sound protection now meets the leftover and refuses both ways, so the doubtful
  // blob never becomes a record.
  expectFailure<StateFailure>([&] { load(name()); }, kInterrupted);
  expectFailure<StateFailure>([&] { save(name(), "record"); }, kInterrupted);
  EXPECT_FALSE(fs::exists(store._file(name())));
}

// The data folder cannot be made below a plain file. The caller gets the file system's own error,
// not a StateFailure.
TEST_F(KeyStoreTest, FileSystemErrorsPassThroughAsThemselves) {
  put(local / "ZelMarket", "a file where the data folder should be");
  EXPECT_THROW(save(name(), "record"), fs::filesystem_error);
}

TEST_F(KeyStoreTest, DataFolderAndKeyFollowTheEnvironment) {
  struct Case {
    const char* label;
    std::optional<std::string> localAppData, dataHome, home, configHome;
    std::optional<fs::path> folder;  // nothing: "Local app data unavailable"
    fs::path key;
  };
  const std::string r = root.string();
  // Data folder and key are looked up independently. In the fourth case "rel" is skipped and
  // XDG_DATA_HOME is unset, so the data goes below HOME, while the key still follows
  // XDG_CONFIG_HOME.
  const Case cases[] = {
      {"LOCALAPPDATA first", r + "/a", r + "/x", r + "/h", r + "/c", root / "a/ZelMarket/Signer",
       root / "c/ZelMarket/data-protection.key"},
      {"then XDG_DATA_HOME", std::nullopt, r + "/x", r + "/h", std::nullopt,
       root / "x/ZelMarket/Signer", root / "h/.config/ZelMarket/data-protection.key"},
      {"empty counts as unset", "", "", r + "/h", "", root / "h/.local/share/ZelMarket/Signer",
       root / "h/.config/ZelMarket/data-protection.key"},
      {"relative is unusable", "rel", std::nullopt, r + "/h2", r + "/c2",
       root / "h2/.local/share/ZelMarket/Signer", root / "c2/ZelMarket/data-protection.key"},
      {"nothing usable", std::nullopt, "rel", std::nullopt, r + "/c", std::nullopt, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Built anew for each case, so the previous values are back before the next case starts, also
    // after the `continue` below.
    Environment environment;
    environment.set("LOCALAPPDATA", c.localAppData);
    environment.set("XDG_DATA_HOME", c.dataHome);
    environment.set("HOME", c.home);
    environment.set("XDG_CONFIG_HOME", c.configHome);
    if (!c.folder) {
      expectFailure<StateFailure>([] { DesktopKeyStore{}; }, "Local app data unavailable");
      continue;
    }
    const DesktopKeyStore fromEnvironment;
    EXPECT_EQ(fromEnvironment.directory(), *c.folder);
    // Choosing the folder must not create it; the first save does that.
    EXPECT_FALSE(fs::exists(*c.folder));
    fromEnvironment.writeBlocking(name(), "record");
    EXPECT_TRUE(fs::is_regular_file(*c.folder / (name() + ".dpapi")));
    EXPECT_TRUE(fs::is_regular_file(c.key));
  }
}

// Two separate store objects share one folder, so a lock kept inside a single object would not be
// enough to pass.
TEST_F(KeyStoreTest, ThreadsOfOneProcessSaveOneAtATime) {
  DesktopKeyStore second(dataDir, keyFileDataProtection(keyFile));
  for (char digit : std::string("0123456789")) {
    test::expectOneOfTwoSavesWins(store, second, name(digit));
  }
}

// The in-memory double used by session tests keeps the store's rules and fails on demand.
TEST(FaultKeyStoreTest, KeepsTheStoreRulesAndFailsHoldsOrDelaysOnDemand) {
  FaultKeyStore fake;
  runTask(fake.write(name(), "record"));
  runTask(fake.write(name(), "record"));
  expectFailure<StateFailure>([&] { runTask(fake.write(name(), "other")); }, kCannotReplace);
  // Calls are counted whether they succeed or not: three writes, of which one stored a record, one
  // repeated it and one was refused.
  EXPECT_EQ(fake.writes, 3);
  EXPECT_EQ(fake.recordsWritten, 1);

  // Applies to a single call: the read after the failed one succeeds again.
  fake.failNext(FaultKeyStore::Operation::read, StateFailure("disk gone"));
  expectFailure<StateFailure>([&] { runTask(fake.read(name())); }, "disk gone");
  EXPECT_EQ(runTask(fake.read(name())), "record");
  // Consulted with each call's details; a null exception pointer lets the call go ahead.
  fake.fault = [](const FaultKeyStore::Call& call) {
    return call.storageNamespace == name('b') ? std::make_exception_ptr(ArgumentFailure("no"))
                                              : nullptr;
  };
  expectFailure<ArgumentFailure>([&] { runTask(fake.write(name('b'), "x")); }, "no");
  EXPECT_FALSE(fake.records.contains(name('b')));

  fake.hold();
  bool done = false;
  // The store and the flag are passed as parameters because a coroutine keeps its parameters in
  // its own frame, whereas a lambda's captures live in the lambda object.
  auto parked = [](FaultKeyStore* store, bool* done) -> QCoro::Task<void> {
    co_await store->read(name());
    *done = true;
  };
  QCoro::Task<void> running = parked(&fake, &done);
  // Fires while runTask below runs the event loop. Without the release the held read would never
  // finish.
  QTimer::singleShot(30, [&] {
    EXPECT_EQ(fake.held(), 1);
    EXPECT_FALSE(done);
    fake.release();
  });
  runTask(std::move(running));
  EXPECT_TRUE(done);
  // Three writes, two reads, the refused write and the held read make seven. The index counts per
  // operation from zero, so the last read has 2.
  ASSERT_EQ(fake.calls.size(), 7u);
  EXPECT_EQ(fake.calls.back().index, 2);  // the third read
}

// Planned effects hit the nth call of their operation on their namespace only; a store that
// completes at once has done its work when the call returns.
TEST(FaultKeyStoreTest, PlannedEffectsHitTheNthCallOnTheirNamespace) {
  using Operation = FaultKeyStore::Operation;
  using Effect = FaultKeyStore::Effect;
  FaultKeyStore fake(FaultKeyStore::Completion::atOnce);
  // Call numbers start at zero, so 1 means the second write to this name, the one that saves
  // "changed" further down.
  fake.plan(Operation::write, name(), 1, Effect::lose);
  fake.plan(Operation::read, name(), 0, Effect::replace, "written by another process");
  fake.plan(Operation::read, name('b'), 0, Effect::fail);

  QCoro::Task<void> first = fake.write(name(), "record");
  EXPECT_TRUE(first.isReady());
  EXPECT_EQ(fake.records.at(name()), "record");
  runTask(std::move(first));
  runTask(fake.write(name('b'), "other record"));  // counted on its own namespace
  runTask(fake.write(name(), "changed"));          // lost: reported as saved, nothing stored
  EXPECT_EQ(fake.records.at(name()), "record");
  EXPECT_EQ(runTask(fake.read(name())), "written by another process");
  // Only read 0 of this name was planned to fail; the next one finds the record stored earlier.
  expectFailure<StateFailure>([&] { runTask(fake.read(name('b'))); }, "disk unavailable");
  EXPECT_EQ(runTask(fake.read(name('b'))), "other record");
  EXPECT_EQ(fake.count(Operation::write, name()), 2);
  // The lost write counts as a call but not as a stored record, leaving the first save and the one
  // under the other name.
  EXPECT_EQ(fake.recordsWritten, 2);
}

#ifdef ZEL_KEY_STORE_WRITER

constexpr int kWriterMs = 20000;

class TwoProcessTest : public KeyStoreTest {
 protected:
  // The environment leads the child to the fixture's own files: LOCALAPPDATA gives the same data
  // folder and XDG_CONFIG_HOME the same master key. Without the second, the fixture could not open
  // what the child saved.
  void startWriter(QProcess& process, const std::string& ns, const std::string& text) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("LOCALAPPDATA", QString::fromStdString(local.string()));
    environment.insert("XDG_CONFIG_HOME", QString::fromStdString((root / "config").string()));
    process.setProcessEnvironment(environment);
    process.start(ZEL_KEY_STORE_WRITER,
                  {"write", QString::fromStdString(ns), QString::fromStdString(text)});
  }
  // The callbacks capture this fixture, so the returned object must not be used after the test
  // ends.
  test::WriterRace race() {
    test::WriterRace race;
    race.startWriter = [this](QProcess& process, const std::string& ns, const std::string& text) {
      startWriter(process, ns, text);
    };
    race.load = [this](const std::string& ns) { return load(ns); };
    race.pendingOf = [this](const std::string& ns) { return pendingOf(ns); };
    race.readyTimeoutMs = kWriterMs;
    race.finishTimeoutMs = 30000;
    return race;
  }
};

TEST_F(TwoProcessTest, RacingProcessesLeaveExactlyOneRecord) {
  // The first round also races the creation of the master key itself.
  for (char digit : std::string("0123")) {
    // A fatal failure inside the helper only returns from the helper; this wrapper ends the test
    // too, so later rounds do not run on a broken state.
    ASSERT_NO_FATAL_FAILURE(test::expectOneRecordFromTwoWriters(race(), name(digit), digit == '3'));
  }
}

// Strings are taken by value so they live in the coroutine's frame. The thread is noted after the
// wait, to show that the caller resumes on the UI thread although the save may have waited
// elsewhere.
QCoro::Task<void> saveThenMark(DesktopKeyStore* store, std::string ns, std::string text, bool* done,
                               bool* onUiThread) {
  co_await store->write(std::move(ns), std::move(text));
  *onUiThread = QThread::currentThread() == QCoreApplication::instance()->thread();
  *done = true;
}

// The lock is released only from a timer on this thread. If the save blocked the event loop, the
// ticks would stop, the holder would keep the lock and the save could not finish.
TEST_F(TwoProcessTest, WaitingForAnotherProcessesLockKeepsTheEventLoopRunning) {
  QProcess holder;
  holder.start(ZEL_KEY_STORE_WRITER, {"hold-lock", QString::fromStdString(dataDir.string())});
  ASSERT_TRUE(test::waitForLine(holder, "locked", kWriterMs));

  bool done = false;
  int ticksWhileWaiting = 0;
  // Starts as true so that the test fails if the twentieth tick never comes to look.
  bool writtenWhileHeld = true;
  QTimer ticker;
  ticker.setInterval(10);
  QObject::connect(&ticker, &QTimer::timeout, [&] {
    if (done) return;
    ++ticksWhileWaiting;
    // After 20 ticks of 10 ms, about 200 ms of waiting, the record must still be missing; closing
    // the helper's input then tells it to let go of the lock.
    if (ticksWhileWaiting == 20) {
      writtenWhileHeld = fs::exists(store._file(name()));
      holder.closeWriteChannel();
    }
  });
  ticker.start();
  bool onUiThread = false;
  runTask(saveThenMark(&store, name(), "record", &done, &onUiThread));

  EXPECT_TRUE(done);
  EXPECT_TRUE(onUiThread);
  EXPECT_GE(ticksWhileWaiting, 20);
  EXPECT_FALSE(writtenWhileHeld);
  EXPECT_EQ(load(name()), "record");
  holder.waitForFinished(10000);
  EXPECT_EQ(holder.state(), QProcess::NotRunning);
  EXPECT_EQ(holder.exitCode(), 0);
}

#endif

}  // namespace
}  // namespace zel
