// The key store on Windows: records sealed by CryptProtectData, the data folder from
// LOCALAPPDATA alone, LockFileEx between processes and the write-through rename.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// After windows.h.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <thread>

#include "support/fault_key_store.h"
#include "support/record_files.h"
#include "support/run_task.h"
#include "support/writer_processes.h"
#include "zel_escrow_desktop/desktop_key_store.h"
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

// Sets environment variables (an empty value removes one) and restores them afterwards.
class Environment {
 public:
  // A variable that was absent was saved as an empty string, which removes it again here.
  ~Environment() {
    for (const auto& [variable, value] : saved_) ::_wputenv_s(variable.c_str(), value.c_str());
  }
  void set(const std::wstring& variable, const std::wstring& value) {
    // Only the first change saves the old value, so setting a variable twice still restores the
    // original one.
    if (!saved_.contains(variable)) {
      const wchar_t* old = ::_wgetenv(variable.c_str());
      saved_[variable] = old ? old : L"";
    }
    ::_wputenv_s(variable.c_str(), value.c_str());
  }

 private:
  std::map<std::wstring, std::wstring> saved_;
};

// Wine's ntdll exports this function and the one in Windows does not. The library is loaded in
// every process, so asking for its handle is enough.
bool underWine() {
  return ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

// There is no key file to place here: the protection belongs to the Windows user, so stores on
// this folder need to share nothing but the path.
class WindowsKeyStoreTest : public ::testing::Test {
 protected:
  void save(const std::string& storageNamespace, const std::string& text) {
    runTask(store.write(storageNamespace, text));
  }
  std::optional<SecretText> load(const std::string& storageNamespace) {
    return runTask(store.read(storageNamespace));
  }
  // Stays in wide characters, so the path is not pushed through the narrow code page on its way.
  fs::path pendingOf(const std::string& storageNamespace) {
    return store._file(storageNamespace).wstring() + L".pending";
  }

  QTemporaryDir temp;
  const fs::path root = temp.path().toStdWString();
  const fs::path local = root / "local";
  const fs::path dataDir = local / "ZelMarket" / "Signer";
  DesktopKeyStore store{dataDir, userDataProtection()};
};

TEST_F(WindowsKeyStoreTest, SealsWithTheUsersProtectionOnceAndNeverReplaces) {
  const std::string text = R"({"schema":"zel-production-recovery-v1","note":"grüße"})";
  save(name(), text);
  EXPECT_EQ(load(name()), text);
  const std::string sealed = slurp(store._file(name()));
  EXPECT_EQ(sealed.find("zel-production-recovery-v1"), std::string::npos);
  // The file is nothing but the DPAPI blob: it unseals on its own.
  const SecretBytes plain =
      userDataProtection()->protect(asBytes(sealed), ProtectDirection::unseal);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(plain.data()), plain.size()), text);

  save(name(), text);
  // DPAPI seals the same text to different bytes each time, so equal bytes mean that the repeated
  // save wrote no new blob.
  EXPECT_EQ(slurp(store._file(name())), sealed);
  expectFailure<StateFailure>([&] { save(name(), text + " "); }, kCannotReplace);
  EXPECT_EQ(slurp(store._file(name())), sealed);
  const std::map<std::string, std::string> files = snapshot(dataDir);
  // The record and the lock file, and no pending file left over.
  ASSERT_EQ(files.size(), 2u);
  EXPECT_TRUE(files.contains(name() + ".dpapi"));
  EXPECT_TRUE(files.contains("write.lock"));
}

TEST_F(WindowsKeyStoreTest, PendingFilesAndImplausibleRecordsFollowTheRules) {
  // Creates the folder and the lock file up front, so that the snapshots below differ only if a
  // refused call changed something.
  save(name('0'), "makes the folder and the lock file");
  // A leftover pending file: reads refuse; a save refuses unless the same text is saved.
  put(pendingOf(name('1')), "left by an interrupted save");
  save(name('2'), "record");
  put(pendingOf(name('2')), "left by an interrupted save");
  // Taken with one name that has only a pending file and another that has both a record and a
  // pending file. The calls up to the comparison must leave both as they are.
  auto before = snapshot(root);
  expectFailure<StateFailure>([&] { load(name('1')); }, kInterrupted);
  expectFailure<StateFailure>([&] { save(name('1'), "record"); }, kInterrupted);
  expectFailure<StateFailure>([&] { load(name('2')); }, kInterrupted);
  // The saved record already holds this text, so the save succeeds despite the pending file, which
  // stays. A load of the same name was refused just above.
  save(name('2'), "record");
  expectFailure<StateFailure>([&] { save(name('2'), "other"); }, kCannotReplace);
  EXPECT_EQ(snapshot(root), before);

  struct Case {
    const char* label;
    std::function<void(const fs::path&)> make;
    std::string_view failure;
  };
  // 16385 bytes fail on size alone; 16384 are just within the limit and are refused only when
  // DPAPI cannot open them.
  const Case cases[] = {
      {"directory", [](const fs::path& p) { fs::create_directory(p); },
       "Regular identity file required"},
      {"empty file", [](const fs::path& p) { put(p, ""); }, "Invalid identity file"},
      {"16385 bytes", [](const fs::path& p) { put(p, std::string(16385, 'x')); },
       "Identity file too large"},
      {"16384 bytes, not a DPAPI blob", [](const fs::path& p) { put(p, std::string(16384, 'x')); },
       kProtectionUnavailable},
  };
  // The digits 0 to 2 already name records or pending files from above.
  char digit = '3';
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string ns = name(digit++);
    c.make(store._file(ns));
    before = snapshot(root);
    expectFailure<StateFailure>([&] { load(ns); }, c.failure);
    expectFailure<StateFailure>([&] { save(ns, "record"); }, c.failure);
    EXPECT_EQ(snapshot(root), before);
  }
}

TEST_F(WindowsKeyStoreTest, LinksAtTheRecordPathAreNeverFollowed) {
  save(name('0'), "a valid record");
  const fs::path link = store._file(name('1'));
  // Wine 8 answers success and makes nothing; Windows may refuse links to this user.
  const bool made = ::CreateSymbolicLinkW(link.c_str(), store._file(name('0')).c_str(), 0) &&
                    (::GetFileAttributesW(link.c_str()) & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
                    ::GetFileAttributesW(link.c_str()) != INVALID_FILE_ATTRIBUTES;
  // INVALID_FILE_ATTRIBUTES has every bit set, so the reparse-point test alone would take a
  // missing link for a finished one; hence the extra comparison above.
  if (!made) GTEST_SKIP() << "this system made no symbolic link for this user";
  const auto before = snapshot(dataDir);
  expectFailure<StateFailure>([&] { load(name('1')); }, "Regular identity file required");
  // The text equals the one in the link's target. Had the link been followed, this would pass as a
  // harmless repeated save, so the refusal shows that it was not.
  expectFailure<StateFailure>([&] { save(name('1'), "a valid record"); },
                              "Regular identity file required");
  EXPECT_EQ(snapshot(dataDir), before);
}

// The blob is left beside this test by the helper run for another user (under Wine: in
// another Wine prefix) before the test starts.
TEST_F(WindowsKeyStoreTest, ABlobSealedForAnotherUserNeverOpens) {
  const fs::path foreign =
      QDir(QCoreApplication::applicationDirPath()).filePath("foreign.dpapi").toStdWString();
  if (!fs::exists(foreign)) GTEST_SKIP() << "no blob sealed for another user was prepared";
  const std::string blob = slurp(foreign);
  ASSERT_FALSE(blob.empty());
  // Under Wine the blob may open, and then the test is skipped, since it could prove nothing. If
  // Wine refuses it, the empty catch lets the normal checks below run.
  if (underWine()) {
    try {
      userDataProtection()->protect(asBytes(blob), ProtectDirection::unseal);
      GTEST_SKIP() << "Wine's CryptProtectData binds blobs to no user or prefix: it opened one "
                      "sealed in another Wine prefix, which Windows would refuse";
    } catch (const StateFailure&) {
    }
  }
  expectFailure<StateFailure>(
      [&] { userDataProtection()->protect(asBytes(blob), ProtectDirection::unseal); },
      kProtectionUnavailable);
  // Stands in for a record left by someone else. A save cannot compare its text with a blob it
  // cannot open, so it refuses as well.
  put(store._file(name()), blob);
  const auto before = snapshot(root);
  expectFailure<StateFailure>([&] { load(name()); }, kProtectionUnavailable);
  expectFailure<StateFailure>([&] { save(name(), "record"); }, kProtectionUnavailable);
  // No earlier save made a lock file here, so equal snapshots also require that the refusal leaves
  // none behind.
  EXPECT_EQ(snapshot(root), before);
}

TEST_F(WindowsKeyStoreTest, NamesAndTextsAreCheckedBeforeAnyFileAccess) {
  // The last name tries to step out of the folder with the Windows separator.
  for (const std::string& bad : {name('A'), name('a', "_recovery_check_v2"), "..\\" + name()}) {
    SCOPED_TRACE(bad);
    expectFailure<ArgumentFailure>([&] { load(bad); }, "Invalid storage namespace");
    expectFailure<ArgumentFailure>([&] { save(bad, "record"); }, "Invalid storage namespace");
  }
  // Empty, one byte over the limit of 8192, and an overlong encoding that is not valid UTF-8.
  for (const std::string& bad : {std::string(), std::string(8193, 'a'), std::string("\xC0\xAF")}) {
    expectFailure<ArgumentFailure>([&] { save(name(), bad); }, "Invalid identity record");
  }
  // Must come before the save below, which creates the folder. That save uses exactly 8192 bytes,
  // the longest text allowed.
  EXPECT_FALSE(fs::exists(local));
  save(name(), std::string(8192, 'a'));
  EXPECT_EQ(load(name()), std::string(8192, 'a'));
}

TEST_F(WindowsKeyStoreTest, DataFolderComesFromLocalAppDataAlone) {
  struct Case {
    const char* label;
    std::wstring localAppData, dataHome, home;
    std::optional<fs::path> folder;  // nothing: "Local app data unavailable"
  };
  const std::wstring r = root.wstring();
  // The second and third cases offer usable XDG_DATA_HOME and HOME folders and still expect a
  // failure: an unset or relative LOCALAPPDATA has no fallback here.
  const Case cases[] = {
      {"LOCALAPPDATA", r + L"\\a", r + L"\\x", r + L"\\h", root / "a" / "ZelMarket/Signer"},
      {"unset, other folders ignored", L"", r + L"\\x", r + L"\\h", std::nullopt},
      {"relative is unusable", L"rel", r + L"\\x", r + L"\\h", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Environment environment;
    environment.set(L"LOCALAPPDATA", c.localAppData);
    environment.set(L"XDG_DATA_HOME", c.dataHome);
    environment.set(L"HOME", c.home);
    if (!c.folder) {
      // The constructor itself fails, before there is a store to use.
      expectFailure<StateFailure>([] { DesktopKeyStore{}; }, "Local app data unavailable");
      continue;
    }
    const DesktopKeyStore fromEnvironment;
    EXPECT_EQ(fromEnvironment.directory(), *c.folder);
    // Constructing the store only works out the path; the folder appears with the first save.
    EXPECT_FALSE(fs::exists(*c.folder));
    fromEnvironment.writeBlocking(name(), "record");
    EXPECT_TRUE(fs::is_regular_file(*c.folder / (name() + ".dpapi")));
  }
}

TEST_F(WindowsKeyStoreTest, ThreadsOfOneProcessSaveOneAtATime) {
  // A second object on the same folder, so the two saves cannot rely on a lock held inside one
  // store.
  DesktopKeyStore second(dataDir, userDataProtection());
  for (char digit : std::string("01234")) {
    test::expectOneOfTwoSavesWins(store, second, name(digit));
  }
}

// Wine starts a process far more slowly than Linux does.
constexpr int kWriterMs = 60000;

// The helper is built beside this test.
QString writerProgram() {
  return QDir(QCoreApplication::applicationDirPath()).filePath("key_store_writer.exe");
}

class WindowsTwoProcessTest : public WindowsKeyStoreTest {
 protected:
  // Only the data folder has to be passed on: the child runs as the same user, so the fixture can
  // open what it sealed.
  void startWriter(QProcess& process, const std::string& ns, const std::string& text) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("LOCALAPPDATA", QString::fromStdWString(local.wstring()));
    process.setProcessEnvironment(environment);
    process.start(writerProgram(),
                  {"write", QString::fromStdString(ns), QString::fromStdString(text)});
  }
  // The callbacks capture this fixture, so the returned object is only valid during the test.
  test::WriterRace race() {
    test::WriterRace race;
    race.startWriter = [this](QProcess& process, const std::string& ns, const std::string& text) {
      startWriter(process, ns, text);
    };
    race.load = [this](const std::string& ns) { return load(ns); };
    race.pendingOf = [this](const std::string& ns) { return pendingOf(ns); };
    race.readyTimeoutMs = kWriterMs;
    race.finishTimeoutMs = kWriterMs;
    // Checks on disk, beyond reading the text back, that the winner's record ended up under its
    // final name.
    race.afterRace = [this](const std::string& ns) {
      const std::map<std::string, std::string> files = snapshot(dataDir);
      EXPECT_TRUE(files.contains(ns + ".dpapi"));
    };
    return race;
  }
};

TEST_F(WindowsTwoProcessTest, RacingProcessesLeaveExactlyOneRecord) {
  for (char digit : std::string("012")) {
    // Ends the test at the first round that fails fatally; otherwise only the helper would return
    // and the loop would go on.
    ASSERT_NO_FATAL_FAILURE(test::expectOneRecordFromTwoWriters(race(), name(digit), digit == '2'));
  }
}

TEST_F(WindowsTwoProcessTest, ASaveWaitsForAnotherProcessesLock) {
  QProcess holder;
  // The helper is given the full data folder, not an environment, and reports "locked" once it
  // holds the lock. Only then may the save start, or it could slip in first.
  holder.start(writerProgram(), {"hold-lock", QString::fromStdWString(dataDir.wstring())});
  ASSERT_TRUE(test::waitForLine(holder, "locked", kWriterMs));

  bool done = false;
  int ticksWhileWaiting = 0;
  // Starts as true, so the check below fails if the twentieth tick never came to look.
  bool writtenWhileHeld = true;
  QTimer ticker;
  ticker.setInterval(10);
  QObject::connect(&ticker, &QTimer::timeout, [&] {
    if (done) return;
    ++ticksWhileWaiting;
    // About 200 ms into the wait the record must not exist yet. Closing the helper's input makes
    // it release the lock; a save that blocked this thread would stop the ticks and never get
    // there.
    if (ticksWhileWaiting == 20) {
      writtenWhileHeld = fs::exists(store._file(name()));
      holder.closeWriteChannel();
    }
  });
  ticker.start();
  // Takes pointers as parameters and captures nothing, so what it needs lives in the coroutine's
  // own frame while it is suspended.
  auto saveThenMark = [](DesktopKeyStore* into, bool* finished) -> QCoro::Task<void> {
    co_await into->write(name(), "record");
    *finished = true;
  };
  runTask(saveThenMark(&store, &done));

  EXPECT_TRUE(done);
  EXPECT_GE(ticksWhileWaiting, 20);
  EXPECT_FALSE(writtenWhileHeld);
  EXPECT_EQ(load(name()), "record");
  holder.waitForFinished(20000);
  EXPECT_EQ(holder.exitCode(), 0);
}

}  // namespace
}  // namespace zel
