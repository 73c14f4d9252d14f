// A save on a file system that runs out of space leaves nothing that would block the namespace.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <QTemporaryDir>
#include <cerrno>
#include <cstring>
#include <fstream>

#include "zel_escrow_desktop/desktop_key_store.h"

namespace zel {
namespace {

namespace fs = std::filesystem;

std::string name(char digit) {
  return "zel_production_identity_v1_" + std::string(64, digit);
}

std::uintmax_t freeBytes(const fs::path& folder) {
  struct statvfs info {};
  if (::statvfs(folder.c_str(), &info) != 0) return 0;
  return static_cast<std::uintmax_t>(info.f_bavail) * info.f_frsize;
}

// A tmpfs of 16 KiB at a folder, for as long as the object lives.
class SmallFileSystem {
 public:
  explicit SmallFileSystem(fs::path at) : at_(std::move(at)) {
    fs::create_directories(at_);
    mounted_ = ::mount("tmpfs", at_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=16k") == 0;
    if (!mounted_) failure_ = std::strerror(errno);
  }
  ~SmallFileSystem() {
    if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
  }
  SmallFileSystem(const SmallFileSystem&) = delete;
  SmallFileSystem& operator=(const SmallFileSystem&) = delete;

  bool mounted() const noexcept { return mounted_; }
  const std::string& failure() const noexcept { return failure_; }

 private:
  fs::path at_;
  bool mounted_ = false;
  std::string failure_;
};

TEST(FullDiskTest, ASaveThatRunsOutOfSpaceRemovesItsPendingFile) {
  const auto page = static_cast<std::uintmax_t>(::sysconf(_SC_PAGESIZE));
  // 8192 bytes seal to more than two pages of 4 KiB.
  const std::string record(8192, 'r');
  // Free pages left before the save: none (the pending file stays empty) or one (it gets a
  // first page of the sealed bytes before the write fails).
  for (const std::uintmax_t pagesLeft : {0u, 1u}) {
    SCOPED_TRACE(pagesLeft);
    if (pagesLeft * page >= record.size()) continue;
    QTemporaryDir temp;
    const fs::path root = temp.path().toStdString();
    const SmallFileSystem disk(root / "small");
    if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here: " << disk.failure();
    const fs::path dataDir = root / "small" / "Signer";
    const DesktopKeyStore store(dataDir, keyFileDataProtection(root / "config" / "key"));
    store.writeBlocking(name('0'), "makes the folder, the lock file and the key");

    const fs::path filler = root / "small" / "filler";
    const std::uintmax_t fill = freeBytes(root / "small") - pagesLeft * page;
    std::ofstream(filler, std::ios::binary) << std::string(fill, 'f');
    ASSERT_EQ(fs::file_size(filler), fill);
    ASSERT_EQ(freeBytes(root / "small"), pagesLeft * page);

    try {
      store.writeBlocking(name('1'), record);
      ADD_FAILURE() << "saved on a full disk";
    } catch (const fs::filesystem_error& failure) {
      EXPECT_EQ(failure.code(), std::errc::no_space_on_device) << failure.what();
    }
    EXPECT_FALSE(fs::exists(store._file(name('1')).string() + ".pending"));
    EXPECT_FALSE(fs::exists(store._file(name('1'))));

    fs::remove(filler);
    store.writeBlocking(name('1'), record);
    EXPECT_EQ(store.readBlocking(name('1')), record);
    EXPECT_EQ(store.readBlocking(name('0')), "makes the folder, the lock file and the key");
  }
}

}  // namespace
}  // namespace zel
