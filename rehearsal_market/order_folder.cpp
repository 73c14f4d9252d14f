/*
 * Reads user input within a size limit and keeps an order's files in one folder. An OrderFolder
 * comes from existing or fresh, which check the path before anything is written; fresh may only
 * note that the folder is still to be made, and the first write then creates it. Each write goes
 * to a temporary file that is flushed and renamed over the target, after which the folder itself
 * is flushed. Failures are thrown as ToolRefusal with a text for the user.
 */
#include "rehearsal_market/order_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <system_error>

#include "zel_escrow_desktop/posix_descriptor.h"

namespace zel::rehearsal {
namespace fs = std::filesystem;
namespace {

std::string quoted(const fs::path& path) {
  return "\"" + path.string() + "\"";
}

[[noreturn]] void refuse(const std::string& why) {
  throw ToolRefusal(why);
}

// Takes the reason from errno, so it must be called right after the failed system call, before
// another call can change it.
[[noreturn]] void systemRefusal(const std::string& what, const fs::path& path) {
  refuse(what + " " + quoted(path) + ": " + std::strerror(errno));
}

std::string readLimited(std::istream& in, const std::string& what) {
  std::string text;
  char buffer[8192];
  // The last read usually comes up short and fails, but gcount still tells how many bytes it got:
  // 10000 bytes arrive as 8192 and then 1808.
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
    text.append(buffer, static_cast<std::size_t>(in.gcount()));
    // Checked after each block, so an endless input is stopped at most one buffer past the limit;
    // exactly kInputLimit bytes are accepted.
    if (text.size() > kInputLimit) {
      refuse(what + " is larger than " + std::to_string(kInputLimit) + " bytes");
    }
  }
  // Tells a real read error from the normal end of the input, which also ends the loop.
  if (in.bad()) refuse(what + " could not be read");
  return text;
}

// The folder's own name: without trailing separators and "." steps, which would make the system
// resolve a link at the name before its type is taken ("link/", "link/.", "link//./").
fs::path ownName(const fs::path& path) {
  fs::path name = path;
  // For "orders/a/./" this removes the empty last part, then the ".", and leaves "orders/a". The
  // root has no relative path and stops the loop; a plain "." shrinks to nothing and is restored
  // below.
  while (name.has_relative_path() && (name.filename().empty() || name.filename() == ".")) {
    name = name.parent_path();
  }
  return name.empty() ? fs::path(".") : name;
}

// The folder itself, never a link that could send the order's files elsewhere.
void requireFolder(const fs::path& path) {
  std::error_code error;
  // Takes the type of the name itself without following a link. A missing path is no directory
  // either and is refused below.
  const fs::file_status status = fs::symlink_status(path, error);
  if (fs::is_symlink(status)) refuse(quoted(path) + " is a symbolic link; give the folder itself");
  if (!fs::is_directory(status)) refuse(quoted(path) + " is not a folder");
}

void writeAll(const Descriptor& file, std::string_view text, const fs::path& path) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t written = ::write(file.get(), text.data() + done, text.size() - done);
    // A signal interrupted the call before it wrote anything, so the same bytes are tried again.
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) systemRefusal("Could not write", path);
    // A write may take only part of the text; the next round continues behind it.
    done += static_cast<std::size_t>(written);
  }
}

// The rename is only durable once the folder's entry is on disk as well.
void syncFolder(const fs::path& folder) {
  const Descriptor handle(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!handle.valid() || ::fsync(handle.get()) != 0) systemRefusal("Could not flush", folder);
}

}  // namespace

std::string readInputFile(const fs::path& path) {
  std::error_code error;
  // Follows links, so a link to a regular file is accepted here, unlike a link given as the order
  // folder.
  const fs::file_status status = fs::status(path, error);
  if (!fs::exists(status)) refuse(quoted(path) + " does not exist");
  // A device or a pipe could block or never end.
  if (!fs::is_regular_file(status)) refuse(quoted(path) + " is not a regular file");
  std::ifstream in(path, std::ios::binary);
  if (!in) systemRefusal("Could not open", path);
  return readLimited(in, quoted(path));
}

std::string readPasted(std::istream& in) {
  return readLimited(in, "The pasted text");
}

OrderFolder OrderFolder::existing(const fs::path& given) {
  const fs::path path = ownName(given);
  requireFolder(path);
  std::error_code error;
  // Does not follow links, so a linked order file does not count as an order.
  if (!fs::is_regular_file(fs::symlink_status(path / kOrderFile, error))) {
    refuse(quoted(path) + " holds no rehearsal order (no " + std::string(kOrderFile) +
           "); start one with the connect step");
  }
  return OrderFolder(path, false);
}

OrderFolder OrderFolder::fresh(const fs::path& given) {
  const fs::path path = ownName(given);
  std::error_code error;
  // A dangling link counts as existing here and is then refused by requireFolder, instead of being
  // taken for a free name.
  if (!fs::exists(fs::symlink_status(path, error))) {
    // A bare name such as "order1" has no parent part and belongs in the current directory.
    const fs::path parent = path.has_parent_path() ? path.parent_path() : fs::path(".");
    if (!fs::is_directory(fs::status(parent, error))) {
      refuse("The folder " + quoted(parent) + " does not exist; the order folder goes inside one");
    }
    // Nothing is created yet; the flag leaves that to the first write.
    return OrderFolder(path, true);
  }
  requireFolder(path);
  if (fs::exists(fs::symlink_status(path / kOrderFile, error))) {
    refuse(quoted(path) + " already holds an order; give a new folder for a new order");
  }
  return OrderFolder(path, false);
}

void OrderFolder::createOnce() const {
  if (!create_) return;
  std::error_code error;
  // Returns false without an error when the directory already exists. That is refused too, because
  // its contents were not checked by fresh.
  if (!fs::create_directory(path_, error)) {
    refuse("Could not create the folder " + quoted(path_) + ": " +
           (error ? error.message() : "it appeared meanwhile"));
  }
  // Cleared only after success, so later writes skip the creation. It is mutable because write is
  // const.
  create_ = false;
}

std::string OrderFolder::readOrder() const {
  return readInputFile(file(kOrderFile));
}

void OrderFolder::write(std::string_view name, std::string_view text) const {
  createOnce();
  const fs::path target = file(name);
  // Placed in the same folder because a rename replaces a file atomically only within one file
  // system. mkstemp fills in the X characters in place, so the string then holds the real name.
  std::string temporary = file("." + std::string(name) + ".XXXXXX").string();
  Descriptor handle(::mkstemp(temporary.data()));
  if (!handle.valid()) systemRefusal("Could not create a file in", path_);
  try {
    // Public documents: readable like any file the user saves.
    if (::fchmod(handle.get(), 0644) != 0) systemRefusal("Could not set the mode of", temporary);
    writeAll(handle, text, temporary);
    // Flushed before the rename, so that after a crash the final name does not stand for contents
    // that never reached the disk.
    if (::fsync(handle.get()) != 0) systemRefusal("Could not flush", temporary);
    handle.close(temporary);
    if (::rename(temporary.c_str(), target.c_str()) != 0)
      systemRefusal("Could not replace", target);
  } catch (...) {
    ::unlink(temporary.c_str());
    throw;
  }
  syncFolder(path_);
}

}  // namespace zel::rehearsal
