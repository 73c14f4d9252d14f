// The system's file operations as one object, and what is built from them alike on every system.
#include "zel_escrow_desktop/key_store_files.h"

#include <vector>

namespace zel {
namespace {

namespace fs = std::filesystem;

class SystemFiles final : public KeyStoreFiles {
 public:
  store_files::PathType pathType(const fs::path& path) const override {
    return store_files::pathType(path);
  }
  std::optional<store_files::RegularRead> readRegular(const fs::path& file,
                                                      std::size_t cap) const override {
    return store_files::readRegular(file, cap);
  }
  void createDurably(const fs::path& file, ByteView data, bool& created) const override {
    store_files::createDurably(file, data, created);
  }
  bool createFolder(const fs::path& folder) const override { return fs::create_directory(folder); }
  // A file already gone is no error: fs::remove then returns false, which is dropped here.
  void remove(const fs::path& file) const override { fs::remove(file); }
  void syncFolder(const fs::path& folder) const override { store_files::syncFolder(folder); }
  void renameNoReplace(const fs::path& from, const fs::path& to) const override {
    store_files::renameNoReplace(from, to);
  }
};

}  // namespace

std::shared_ptr<const KeyStoreFiles> systemKeyStoreFiles() {
  // Initialised once, even when first calls race; callers can share it because it holds no state.
  static const auto files = std::make_shared<const SystemFiles>();
  return files;
}

void createFoldersDurably(const KeyStoreFiles& files, const fs::path& folder) {
  std::vector<fs::path> missing;
  // Collects the missing folders deepest first: for /a/b/c with just /a present, the list is
  // /a/b/c, then /a/b.
  for (fs::path at = folder; !at.empty() && files.pathType(at) == store_files::PathType::missing;
       at = at.parent_path()) {
    missing.push_back(at);
    // A root is its own parent, so a missing one would otherwise keep the loop going forever.
    if (at == at.parent_path()) break;
  }
  // Reversed, so a parent exists before its child: /a/b, then /a/b/c.
  for (auto at = missing.rbegin(); at != missing.rend(); ++at) {
    // False means the folder appeared since the walk, so this call made no new entry to flush.
    if (files.createFolder(*at)) files.syncFolder(at->parent_path());
  }
}

}  // namespace zel
