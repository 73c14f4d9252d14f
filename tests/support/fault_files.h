#pragma once
// A file layer for key store and protection tests: every call goes to the system's layer, is
// logged, and can be made to fail the way a full disk or a failing device would.
//
//   auto files = std::make_shared<FaultFiles>();
//   files->failNext({"createDurably", std::errc::no_space_on_device, 100});
//   DesktopKeyStore store{folder, protection, files};
//   ... files->calls()  // {"createFolder", path}, {"syncFolder", path}, ...
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "zel_escrow_desktop/key_store_files.h"

namespace zel {

class FaultFiles final : public KeyStoreFiles {
 public:
  // The next call of `operation` fails with `error`. A failing createDurably still creates the
  // file and writes the first `written` bytes to it, as a write cut short would.
  struct Fault {
    std::string operation;
    std::errc error;
    std::size_t written = 0;
  };
  struct Call {
    std::string operation;
    std::filesystem::path path;
    friend bool operator==(const Call&, const Call&) = default;
  };

  // Each fault is used up by the call it fails.
  void failNext(Fault fault);
  // Runs after each call that succeeded, for tests that act as another process would. Set it
  // only while no call runs.
  std::function<void(const Call&)> after;

  // Every call so far, in order.
  std::vector<Call> calls() const;

  store_files::PathType pathType(const std::filesystem::path& path) const override;
  std::optional<store_files::RegularRead> readRegular(const std::filesystem::path& file,
                                                      std::size_t cap) const override;
  void createDurably(const std::filesystem::path& file, ByteView data,
                     bool& created) const override;
  bool createFolder(const std::filesystem::path& folder) const override;
  void remove(const std::filesystem::path& file) const override;
  void syncFolder(const std::filesystem::path& folder) const override;
  void renameNoReplace(const std::filesystem::path& from,
                       const std::filesystem::path& to) const override;

 private:
  // Logs the call and takes its fault, if one is waiting.
  std::optional<Fault> arrive(const Call& call) const;
  void done(const Call& call) const;

  const std::shared_ptr<const KeyStoreFiles> system_ = systemKeyStoreFiles();
  mutable std::mutex mutex_;
  mutable std::vector<Call> calls_;
  mutable std::vector<Fault> faults_;
};

}  // namespace zel
