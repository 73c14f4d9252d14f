// The key-file protection's master key: created durably, and what an interrupted creation left
// behind goes away the next time the key is used.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QTemporaryDir>
#include <fstream>
#include <set>
#include <sstream>

#include "support/fault_files.h"
#include "support/fifo_swap.h"
#include "support/record_files.h"
#include "zel_escrow_desktop/data_protection.h"
#include "zel_market_escrow_lab/failures.h"

namespace zel {
namespace {

namespace fs = std::filesystem;

using test::put;
using test::slurp;

// Bare names of the entries directly inside the folder. They come back as a set because directory
// iteration has no fixed order and the tests compare whole listings.
std::set<std::string> namesIn(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

// Members are built in the order they are declared: each path derives from the one above it, and
// the protection needs both the key path and the file access, so keep that order.
class KeyFileTest : public ::testing::Test {
 protected:
  // Seals a fixed record and copies the result out of its secret buffer. With no key file yet,
  // this call also creates the key, and several tests use it just for that.
  Bytes sealed() {
    const SecretBytes blob = protection->protect(asBytes("record"), ProtectDirection::seal);
    return Bytes(blob.view().begin(), blob.view().end());
  }

  QTemporaryDir temp;
  const fs::path root = temp.path().toStdString();
  const fs::path folder = root / "config" / "ZelMarket";
  const fs::path keyFile = folder / "data-protection.key";
  const std::shared_ptr<FaultFiles> files = std::make_shared<FaultFiles>();
  // Shares its file access with the test, so a hook set later on `files` takes effect here and the
  // recorded calls are the ones this object made.
  const std::shared_ptr<const DataProtection> protection = keyFileDataProtection(keyFile, files);
};

TEST_F(KeyFileTest, LeftoverTemporaryKeysGoWhenTheKeyIsNextLoadedOrCreated) {
  const std::string crashedBeforeLink = "data-protection.key.0123456789abcdef.tmp";
  const std::string crashedAfterLink = "data-protection.key.fedcba9876543210.tmp";
  // Names that only look alike stay.
  const std::set<std::string> unrelated = {
      "data-protection.key.0123456789ABCDEF.tmp", "data-protection.key.0123456789abcde.tmp",
      "data-protection.key.tmp", "other.key.0123456789abcdef.tmp", "data-protection.key.old"};
  struct Case {
    const char* label;
    bool keyExists;
    ProtectDirection use;
  };
  const Case cases[] = {
      {"no key yet: the first seal creates it", false, ProtectDirection::seal},
      {"a seal loads the key", true, ProtectDirection::seal},
      {"an unseal loads the key", true, ProtectDirection::unseal},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // One protection object serves all three cases; removing the folder is what puts it back to
    // having no key.
    fs::remove_all(folder);
    std::string key;
    Bytes blob;
    if (c.keyExists) {
      blob = sealed();
      key = slurp(keyFile);
      // A second hard link is the state between linking the key and removing its temporary name:
      // one inode, two names, link count 2.
      fs::create_hard_link(keyFile, folder / crashedAfterLink);
    }
    put(folder / crashedBeforeLink, "a key cut short");
    for (const std::string& other : unrelated) put(folder / other, "not a key");
    struct stat before {};
    // Keeps the inode for the comparison below and confirms that the case starts with or without a
    // key as it claims.
    ASSERT_EQ(::stat(keyFile.c_str(), &before) == 0, c.keyExists);

    if (c.use == ProtectDirection::seal) {
      sealed();
    } else {
      protection->protect(blob, ProtectDirection::unseal);
    }

    std::set<std::string> expected = unrelated;
    expected.insert("data-protection.key");
    EXPECT_EQ(namesIn(folder), expected);
    if (c.keyExists) {
      struct stat after {};
      ASSERT_EQ(::stat(keyFile.c_str(), &after), 0);
      // The same inode and bytes show that the key was kept, not made anew, which would leave
      // older blobs unreadable. A link count of 1 shows that the second name is gone.
      EXPECT_EQ(after.st_ino, before.st_ino);
      EXPECT_EQ(after.st_nlink, 1u);
      EXPECT_EQ(slurp(keyFile), key);
    }
    // Also covers the key just created: a full 32 bytes, not the 15 bytes of the cut-short
    // leftover.
    EXPECT_EQ(fs::file_size(keyFile), 32u);
  }
}

// A second first seal that removed this one's temporary as a leftover has linked its own key.
TEST_F(KeyFileTest, AFirstSealWhoseTemporaryWasTakenUsesTheKeyLinkedFirst) {
  const std::string otherKey(32, 'k');
  // Plays the other process between two steps: once the temporary is written, the key file appears
  // with other content and the temporary vanishes, so the link step has lost its source.
  files->after = [&](const FaultFiles::Call& call) {
    if (call.operation != "createDurably" || call.path.extension() != ".tmp") return;
    put(keyFile, otherKey);
    fs::remove(call.path);
  };
  const Bytes blob = sealed();
  files->after = nullptr;
  EXPECT_EQ(slurp(keyFile), otherKey);
  EXPECT_EQ(namesIn(folder), std::set<std::string>{"data-protection.key"});
  // The key file holds only the other key now, so opening the blob proves it was sealed with that
  // one and not with the key generated first.
  const SecretBytes plain = protection->protect(blob, ProtectDirection::unseal);
  EXPECT_EQ(std::string(plain.view().begin(), plain.view().end()), "record");
}

// A FIFO without a writer put at the key file after its type was taken: the open must not wait
// for a writer, and the open file's own type makes protection unavailable.
TEST_F(KeyFileTest, AFifoPutThereAfterTheTypeCheckIsRefusedWithoutWaiting) {
  struct Case {
    const char* label;
    bool keyExists;
    ProtectDirection use;
    int typeCheck;  // the first seal looks once before creating the key and once after
  };
  const Case cases[] = {
      {"seal with the key", true, ProtectDirection::seal, 1},
      {"unseal with the key", true, ProtectDirection::unseal, 1},
      {"first seal, the key just created", false, ProtectDirection::seal, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    fs::remove_all(folder);
    const Bytes blob = c.keyExists ? sealed() : Bytes(64, 1);
    test::fifoAfterTypeCheck(*files, keyFile, c.typeCheck);
    // The refusal is caught inside the action, so the helper can still report whether the open
    // hung.
    const bool held = test::heldByFifo(keyFile, [&] {
      try {
        (void)protection->protect(blob, c.use);
        ADD_FAILURE() << "protected with a FIFO for a key";
      } catch (const StateFailure& failure) {
        EXPECT_EQ(failure.what(), kProtectionUnavailable);
      }
    });
    files->after = nullptr;
    EXPECT_FALSE(held) << "the open waited for a writer";
    // Without this a refusal for some other reason could pass, with no FIFO ever in place.
    EXPECT_TRUE(fs::is_fifo(fs::symlink_status(keyFile))) << "the swap happened";
  }
}

TEST_F(KeyFileTest, CreatingTheKeyFolderFlushesEachNewFolderInItsParent) {
  sealed();
  std::vector<std::string> folderCalls;
  for (const auto& call : files->calls()) {
    if (call.operation == "createFolder" || call.operation == "syncFolder") {
      folderCalls.push_back(call.operation + " " + fs::relative(call.path, root).generic_string());
    }
  }
  // Order matters: a new folder's entry is flushed in its parent before the next level is made,
  // and the last flush covers the key's own name. "." is the temporary root.
  EXPECT_EQ(folderCalls, (std::vector<std::string>{
                             "createFolder config", "syncFolder .", "createFolder config/ZelMarket",
                             "syncFolder config",
                             "syncFolder config/ZelMarket",  // the linked key
                         }));
}

}  // namespace
}  // namespace zel
