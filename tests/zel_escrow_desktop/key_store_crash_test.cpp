// Crash consistency of the key store: a writer process saves records in a loop and is killed
// with SIGKILL at random moments. After every kill each record is absent, pending (reads and
// saves refuse and the pending file is kept) or saved and reads back exactly; a save the writer
// reported is never lost. The first save, which creates the data-protection key, is killed the
// same way: the key is then absent or whole, never damaged.
//
// ZEL_CRASH_KILLS sets the number of kills of each test (a few dozen by default; make soak
// runs 1000).
#include <gtest/gtest.h>

#ifdef __unix__
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QTemporaryDir>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "helpers/crash_records.h"
#include "zel_escrow_desktop/data_protection.h"
#include "zel_escrow_desktop/desktop_key_store.h"
#include "zel_market_escrow_lab/failures.h"

extern char** environ;

namespace zel {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using test::crashNamespace;
using test::crashText;

constexpr std::string_view kInterrupted = "Interrupted save preserved; recovery required";

int killCount() {
  const char* value = std::getenv("ZEL_CRASH_KILLS");
  const int kills = value ? std::atoi(value) : 0;
  return kills > 0 ? kills : 30;
}

std::mt19937_64& randomSource() {
  static std::mt19937_64 source = [] {
    const std::uint64_t seed = std::random_device{}();
    std::cout << "crash consistency seed " << seed << std::endl;
    return std::mt19937_64(seed);
  }();
  return source;
}

// A user's two folders: local application data and configuration (the protection key).
struct UserFolders {
  fs::path local;
  fs::path config;
  fs::path dataFolder() const { return local / "ZelMarket" / "Signer"; }
  fs::path keyFile() const { return config / "ZelMarket" / "data-protection.key"; }
  DesktopKeyStore store() const { return {dataFolder(), keyFileDataProtection(keyFile())}; }
};

// A writer process running "save-loop", its standard input and output connected to us.
class Writer {
 public:
  Writer(const UserFolders& folders, std::size_t first) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::vector<std::string> environment = environmentFor(folders);
    std::vector<char*> envp;
    for (std::string& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::string program = ZEL_KEY_STORE_WRITER, mode = "save-loop", start = std::to_string(first);
    char* argv[] = {program.data(), mode.data(), start.data(), nullptr};
    if (::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    input_ = in[1];
    output_ = out[0];
  }
  ~Writer() {
    kill();
    if (input_ >= 0) ::close(input_);
    if (output_ >= 0) ::close(output_);
  }
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  bool started() const { return pid_ > 0; }
  // One line of output without its line feed; nothing once the writer is gone.
  std::optional<std::string> line() {
    for (;;) {
      if (const auto end = buffer_.find('\n'); end != std::string::npos) {
        std::string line = buffer_.substr(0, end);
        buffer_.erase(0, end + 1);
        return line;
      }
      char chunk[4096];
      const ssize_t got = ::read(output_, chunk, sizeof chunk);
      if (got <= 0) return std::nullopt;
      buffer_.append(chunk, static_cast<std::size_t>(got));
    }
  }
  void go() { EXPECT_EQ(::write(input_, "go\n", 3), 3); }
  // SIGKILL, then every index the writer still reported (saved or refused).
  void kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  // The indices reported after the kill, from lines not read yet.
  struct Reports {
    std::vector<std::size_t> saved;
    std::optional<std::size_t> last;  // the last index reported in any way
  };
  Reports reports() {
    Reports reports;
    while (const auto text = line()) {
      const bool saved = text->rfind("saved ", 0) == 0;
      if (!saved && text->rfind("refused ", 0) != 0) continue;
      const std::size_t index = std::stoul(text->substr(text->find(' ') + 1));
      if (saved) reports.saved.push_back(index);
      reports.last = index;
    }
    return reports;
  }

 private:
  static std::vector<std::string> environmentFor(const UserFolders& folders) {
    std::vector<std::string> environment;
    for (char** entry = environ; *entry; ++entry) {
      const std::string_view text(*entry);
      if (text.rfind("LOCALAPPDATA=", 0) == 0 || text.rfind("XDG_CONFIG_HOME=", 0) == 0) continue;
      environment.emplace_back(text);
    }
    environment.push_back("LOCALAPPDATA=" + folders.local.string());
    environment.push_back("XDG_CONFIG_HOME=" + folders.config.string());
    return environment;
  }

  pid_t pid_ = -1;
  int input_ = -1;
  int output_ = -1;
  std::string buffer_;
};

enum class State { absent, pending, saved, damaged };

std::optional<std::string> fileBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

template <typename Call>
bool refusedAsInterrupted(Call&& call) {
  try {
    call();
  } catch (const StateFailure& failure) {
    return failure.what() == kInterrupted;
  } catch (const std::exception&) {
  }
  return false;
}

// The state of record i, checked through the store itself; damaged for anything a crash must
// never leave behind.
State stateOf(const DesktopKeyStore& store, std::size_t index) {
  const std::string name = crashNamespace(index);
  const fs::path file = store._file(name);
  const fs::path pending = fs::path(file) += ".pending";
  const bool saved = fs::exists(fs::symlink_status(file));
  const bool interrupted = fs::exists(fs::symlink_status(pending));
  try {
    if (!saved && !interrupted) return store.readBlocking(name) ? State::damaged : State::absent;
    if (saved && !interrupted) {
      return store.readBlocking(name) == crashText(index) ? State::saved : State::damaged;
    }
    if (saved) return State::damaged;  // a rename never leaves both
    const std::optional<std::string> before = fileBytes(pending);
    const bool refuses = refusedAsInterrupted([&] { store.readBlocking(name); }) &&
                         refusedAsInterrupted([&] { store.writeBlocking(name, crashText(index)); });
    const bool kept = fileBytes(pending) == before && !fs::exists(fs::symlink_status(file));
    return refuses && kept ? State::pending : State::damaged;
  } catch (const std::exception& failure) {
    ADD_FAILURE() << "record " << index << ": " << failure.what();
    return State::damaged;
  }
}

// Only record files, pending files and the lock file ever appear in the data folder.
void expectOnlyStoreFiles(const fs::path& folder) {
  if (!fs::exists(folder)) return;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    const bool known =
        name == "write.lock" || name.ends_with(".dpapi") || name.ends_with(".dpapi.pending");
    EXPECT_TRUE(known && entry.is_regular_file()) << name;
  }
}

std::chrono::microseconds randomUpTo(std::chrono::microseconds limit) {
  std::uniform_int_distribution<std::int64_t> pick(0, limit.count());
  return std::chrono::microseconds(pick(randomSource()));
}

struct Tally {
  int absent = 0, pending = 0, saved = 0, damaged = 0;
  void add(State state) {
    (state == State::absent    ? absent
     : state == State::pending ? pending
     : state == State::saved   ? saved
                               : damaged)++;
  }
};

// Temporary key files a killed key creation left beside the key; never read, only counted.
int temporaryKeys(const UserFolders& folders) {
  const fs::path folder = folders.keyFile().parent_path();
  if (!fs::exists(folder)) return 0;
  int count = 0;
  for (const auto& entry : fs::directory_iterator(folder)) {
    count += entry.path().extension() == ".tmp";
  }
  return count;
}

constexpr std::size_t kCalibrationSaves = 20;

// The time of one save here: a writer saves records 0 to count - 1 and is killed after them.
std::chrono::microseconds timeOfSaves(const UserFolders& folders, std::size_t count) {
  Writer writer(folders, 0);
  EXPECT_TRUE(writer.started());
  EXPECT_EQ(writer.line(), "ready");
  const auto start = Clock::now();
  writer.go();
  for (std::size_t i = 0; i < count; ++i) EXPECT_EQ(writer.line(), "saved " + std::to_string(i));
  const auto spent = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start);
  return spent / static_cast<long>(count);
}

TEST(KeyStoreCrash, EveryRecordIsAbsentPendingOrSavedAfterAKill) {
  QTemporaryDir dir;
  const UserFolders folders{fs::path(dir.path().toStdString()) / "local",
                            fs::path(dir.path().toStdString()) / "config"};
  const DesktopKeyStore store = folders.store();

  const std::chrono::microseconds perSave = timeOfSaves(folders, kCalibrationSaves);
  const int kills = killCount();
  std::size_t next = kCalibrationSaves;
  int lost = 0;
  for (int kill = 0; kill < kills; ++kill) {
    Writer writer(folders, next);
    ASSERT_TRUE(writer.started());
    ASSERT_EQ(writer.line(), "ready");
    writer.go();
    std::this_thread::sleep_for(randomUpTo(perSave * 12));
    writer.kill();
    const Writer::Reports reports = writer.reports();
    const std::size_t inFlight = reports.last ? *reports.last + 1 : next;
    for (std::size_t i = next; i <= inFlight; ++i) {
      const State state = stateOf(store, i);
      ASSERT_NE(state, State::damaged) << "record " << i << " after kill " << kill;
    }
    for (const std::size_t index : reports.saved) lost += stateOf(store, index) != State::saved;
    ASSERT_EQ(stateOf(store, inFlight + 1), State::absent) << "after kill " << kill;
    // The next writer starts on the record this one was saving, whatever became of it.
    next = inFlight;
  }

  Tally tally;
  for (std::size_t i = 0; i <= next; ++i) tally.add(stateOf(store, i));
  expectOnlyStoreFiles(folders.dataFolder());
  std::cout << "crash consistency: " << kills << " kills, " << tally.saved << " saved, "
            << tally.pending << " pending, " << tally.absent << " absent, " << tally.damaged
            << " damaged, " << lost << " reported saves lost" << std::endl;
  EXPECT_EQ(tally.damaged, 0);
  EXPECT_EQ(lost, 0);
  EXPECT_GT(tally.saved, static_cast<int>(kCalibrationSaves));
}

TEST(KeyStoreCrash, KilledFirstSaveLeavesTheKeyAbsentOrWhole) {
  QTemporaryDir dir;
  const fs::path root(dir.path().toStdString());
  const auto foldersOf = [&](int run) {
    return UserFolders{root / std::to_string(run) / "local", root / std::to_string(run) / "config"};
  };

  // The time of a first save here, key creation included.
  const std::chrono::microseconds firstSave = timeOfSaves(foldersOf(-1), 1);
  const int kills = killCount();
  int absent = 0, whole = 0, leftovers = 0;
  for (int kill = 0; kill < kills; ++kill) {
    SCOPED_TRACE("kill " + std::to_string(kill));
    const UserFolders folders = foldersOf(kill);
    {
      Writer writer(folders, 0);
      ASSERT_TRUE(writer.started());
      ASSERT_EQ(writer.line(), "ready");
      writer.go();
      std::this_thread::sleep_for(randomUpTo(firstSave + firstSave / 2));
    }
    leftovers += temporaryKeys(folders);
    const DesktopKeyStore store = folders.store();
    struct stat info {};
    if (::lstat(folders.keyFile().c_str(), &info) != 0) {
      // Nothing can have been sealed without the key.
      ++absent;
      EXPECT_EQ(stateOf(store, 0), State::absent);
      continue;
    }
    ++whole;
    ASSERT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(info.st_size, 32);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_NE(stateOf(store, 0), State::damaged);
    // The key left behind serves a later save, of a record the writer never reached, and the
    // read after it.
    constexpr std::size_t kLater = 1000000;
    store.writeBlocking(crashNamespace(kLater), crashText(kLater));
    EXPECT_EQ(folders.store().readBlocking(crashNamespace(kLater)), crashText(kLater));
  }
  std::cout << "key creation: " << kills << " kills, key absent after " << absent
            << ", whole after " << whole << "; temporary key files left behind: " << leftovers
            << std::endl;
}

}  // namespace
}  // namespace zel
#endif
