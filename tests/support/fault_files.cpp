/*
 * Each file operation follows the same path: arrive() logs the call and takes a matching fault, a
 * fault becomes a filesystem_error, and otherwise the system layer does the work and done() runs
 * the hook. Calls that fail, by a planned fault or in the system layer itself, are therefore
 * logged but never reach the hook. The log and the fault list share one mutex.
 */
#include "support/fault_files.h"

#include <algorithm>

namespace zel {

namespace fs = std::filesystem;

void FaultFiles::failNext(Fault fault) {
  const std::lock_guard<std::mutex> hold(mutex_);
  faults_.push_back(std::move(fault));
}

std::vector<FaultFiles::Call> FaultFiles::calls() const {
  const std::lock_guard<std::mutex> hold(mutex_);
  return calls_;
}

std::optional<FaultFiles::Fault> FaultFiles::arrive(const Call& call) const {
  const std::lock_guard<std::mutex> hold(mutex_);
  calls_.push_back(call);
  // Takes the oldest fault for this operation; faults for other operations keep waiting. With
  // faults queued for remove and then syncFolder, a syncFolder call takes the second and leaves
  // the first.
  const auto found = std::find_if(faults_.begin(), faults_.end(), [&](const Fault& fault) {
    return fault.operation == call.operation;
  });
  if (found == faults_.end()) return std::nullopt;
  // Copied out first, because erasing invalidates the iterator.
  Fault fault = *found;
  faults_.erase(found);
  return fault;
}

void FaultFiles::done(const Call& call) const {
  // Runs without the mutex held, so the hook may itself call calls(), failNext() or a file
  // operation without deadlock.
  if (after) after(call);
}

namespace {

[[noreturn]] void fail(const FaultFiles::Fault& fault, const char* what, const fs::path& path) {
  throw fs::filesystem_error(what, path, std::make_error_code(fault.error));
}

}  // namespace

store_files::PathType FaultFiles::pathType(const fs::path& path) const {
  const Call call{"pathType", path};
  if (const auto fault = arrive(call)) fail(*fault, "status", path);
  const auto type = system_->pathType(path);
  done(call);
  return type;
}

std::optional<store_files::RegularRead> FaultFiles::readRegular(const fs::path& file,
                                                                std::size_t cap) const {
  const Call call{"readRegular", file};
  if (const auto fault = arrive(call)) fail(*fault, "read", file);
  std::optional<store_files::RegularRead> read = system_->readRegular(file, cap);
  done(call);
  return read;
}

void FaultFiles::createDurably(const fs::path& file, ByteView data, bool& created) const {
  const Call call{"createDurably", file};
  if (const auto fault = arrive(call)) {
    // For 300 bytes of data, a fault with written at 100 leaves a 100-byte file and reports a
    // failed write. With written at 300 or more the whole file is there and the failure is
    // reported as fsync. The system layer has already been given created by then, so the caller
    // can tell whether a file was left behind.
    const std::size_t written = std::min(fault->written, data.size());
    system_->createDurably(file, data.first(written), created);
    fail(*fault, written < data.size() ? "write" : "fsync", file);
  }
  system_->createDurably(file, data, created);
  done(call);
}

bool FaultFiles::createFolder(const fs::path& folder) const {
  const Call call{"createFolder", folder};
  if (const auto fault = arrive(call)) fail(*fault, "create folder", folder);
  const bool created = system_->createFolder(folder);
  done(call);
  return created;
}

void FaultFiles::remove(const fs::path& file) const {
  const Call call{"remove", file};
  if (const auto fault = arrive(call)) fail(*fault, "remove", file);
  system_->remove(file);
  done(call);
}

void FaultFiles::syncFolder(const fs::path& folder) const {
  const Call call{"syncFolder", folder};
  if (const auto fault = arrive(call)) fail(*fault, "fsync", folder);
  system_->syncFolder(folder);
  done(call);
}

void FaultFiles::renameNoReplace(const fs::path& from, const fs::path& to) const {
  // Only the source path is logged, so a test matching this call compares against from, not to.
  const Call call{"renameNoReplace", from};
  if (const auto fault = arrive(call)) fail(*fault, "rename", from);
  system_->renameNoReplace(from, to);
  done(call);
}

}  // namespace zel
