// A save that fails part-way leaves only what a crash at that moment would leave, and a pending
// file it could not complete never blocks the namespace.
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <algorithm>
#include <cstdint>
#include <fstream>
#include <functional>
#include <sstream>

#include "support/fault_files.h"
#include "zel_escrow_desktop/desktop_key_store.h"
#include "zel_market_escrow_lab/failures.h"

namespace zel {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kInterrupted = "Interrupted save preserved; recovery required";

std::string name(char digit) {
  return "zel_production_identity_v1_" + std::string(64, digit);
}

std::string slurp(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// Stands in for the user's protection, so these tests need no key file: a marker byte, then the
// bytes as they are.
class MarkedProtection final : public DataProtection {
 public:
  SecretBytes protect(ByteView data, ProtectDirection direction) const override {
    if (direction == ProtectDirection::seal) {
      SecretBytes out(data.size() + 1);
      out.data()[0] = 'S';
      std::copy(data.begin(), data.end(), out.data() + 1);
      return out;
    }
    if (data.empty() || data[0] != 'S') throw StateFailure(std::string(kProtectionUnavailable));
    return SecretBytes(data.subspan(1));
  }
};

// The failure a call raised: the file system's error code, a store message, or "none".
std::string outcomeOf(const std::function<void()>& call) {
  try {
    call();
    return "none";
  } catch (const fs::filesystem_error& failure) {
    return "file system: " + failure.code().message();
  } catch (const std::exception& failure) {
    return failure.what();
  }
}

std::string fileSystem(std::errc error) {
  return "file system: " + std::make_error_code(error).message();
}

class FailedSaveTest : public ::testing::Test {
 protected:
  fs::path pendingOf(const std::string& storageNamespace) const {
    return store._file(storageNamespace).string() + ".pending";
  }
  // Calls of the given operations, with paths relative to the temporary root.
  std::vector<std::string> callsOf(std::initializer_list<std::string_view> operations) const {
    std::vector<std::string> out;
    for (const auto& call : files->calls()) {
      if (std::find(operations.begin(), operations.end(), call.operation) != operations.end()) {
        out.push_back(call.operation + " " + fs::relative(call.path, root).generic_string());
      }
    }
    return out;
  }

  QTemporaryDir temp;
  const fs::path root = temp.path().toStdString();
  const fs::path dataDir = root / "local" / "ZelMarket" / "Signer";
  const std::shared_ptr<FaultFiles> files = std::make_shared<FaultFiles>();
  const DesktopKeyStore store{dataDir, std::make_shared<MarkedProtection>(), files};
};

TEST_F(FailedSaveTest, OnlyAnIncompletePendingFileOfTheSameSaveIsRemoved) {
  using Fault = FaultFiles::Fault;
  constexpr std::size_t all = SIZE_MAX;
  struct Case {
    const char* label;
    std::vector<Fault> faults;
    std::string failure;
    bool pendingStays;
    // Another program puts a file at the pending path between the store's check and its create.
    bool foreignFile = false;
  };
  const std::vector<Case> cases = {
      {"disk full before the first byte",
       {{"createDurably", std::errc::no_space_on_device, 0}},
       fileSystem(std::errc::no_space_on_device),
       false},
      {"disk full part-way",
       {{"createDurably", std::errc::no_space_on_device, 100}},
       fileSystem(std::errc::no_space_on_device),
       false},
      {"device error on flush",
       {{"createDurably", std::errc::io_error, all}},
       fileSystem(std::errc::io_error),
       false},
      // The write's failure is still the one reported; the file stays as after a crash.
      {"the removal fails as well",
       {{"createDurably", std::errc::io_error, 100}, {"remove", std::errc::permission_denied}},
       fileSystem(std::errc::io_error),
       true},
      // Complete and flushed: kept for manual recovery, like a failed verification.
      {"folder flush fails after the write",
       {{"syncFolder", std::errc::io_error}},
       fileSystem(std::errc::io_error),
       true},
      {"rename fails",
       {{"renameNoReplace", std::errc::io_error}},
       fileSystem(std::errc::io_error),
       true},
      {"a pending file this save did not create",
       {},
       fileSystem(std::errc::file_exists),
       true,
       true},
  };
  store.writeBlocking(name('0'), "makes the folder and the lock file");
  const std::string record(3000, 'r');
  char digit = '1';
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string ns = name(digit++);
    for (const Fault& fault : c.faults) files->failNext(fault);
    if (c.foreignFile) {
      files->after = [&](const FaultFiles::Call& call) {
        if (call.operation == "pathType" && call.path == pendingOf(ns)) {
          std::ofstream(call.path, std::ios::binary) << "not ours";
        }
      };
    }
    EXPECT_EQ(outcomeOf([&] { store.writeBlocking(ns, record); }), c.failure);
    files->after = nullptr;
    EXPECT_FALSE(fs::exists(store._file(ns)));
    EXPECT_EQ(fs::exists(pendingOf(ns)), c.pendingStays);
    if (c.foreignFile) {
      EXPECT_EQ(slurp(pendingOf(ns)), "not ours");
    }

    // The next save of the namespace goes through unless a pending file is there.
    EXPECT_EQ(outcomeOf([&] { store.writeBlocking(ns, record); }),
              c.pendingStays ? std::string(kInterrupted) : "none");
    EXPECT_EQ(outcomeOf([&] { store.readBlocking(ns); }),
              c.pendingStays ? std::string(kInterrupted) : "none");
    if (!c.pendingStays) {
      EXPECT_EQ(store.readBlocking(ns), record);
    }
  }
}

TEST_F(FailedSaveTest, EachCreatedFolderIsFlushedInItsParentBeforeTheNextLevel) {
  store.writeBlocking(name('1'), "first record");
  EXPECT_EQ(
      callsOf({"createFolder", "syncFolder"}),
      (std::vector<std::string>{
          "createFolder local", "syncFolder .", "createFolder local/ZelMarket", "syncFolder local",
          "createFolder local/ZelMarket/Signer", "syncFolder local/ZelMarket",
          "syncFolder local/ZelMarket/Signer",  // the pending file
          "syncFolder local/ZelMarket/Signer",  // the rename
      }));

  // With the folder in place nothing is created, so no parent is flushed.
  const std::size_t before = callsOf({"createFolder", "syncFolder"}).size();
  store.writeBlocking(name('2'), "second record");
  const auto later = callsOf({"createFolder", "syncFolder"});
  EXPECT_EQ(std::vector<std::string>(later.begin() + before, later.end()),
            (std::vector<std::string>{"syncFolder local/ZelMarket/Signer",
                                      "syncFolder local/ZelMarket/Signer"}));
}

}  // namespace
}  // namespace zel
