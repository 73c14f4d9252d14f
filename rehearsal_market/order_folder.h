#pragma once
// The files the rehearsal market touches. Paths and files come from the user, so they are
// untrusted: inputs are read only from regular files and only up to a limit, the order folder
// must be a real folder (never a symbolic link), and every file of the folder is written whole
// or not at all (a temporary file, flushed, then renamed over the old one).
#include <cstddef>
#include <filesystem>
#include <istream>
#include <stdexcept>
#include <string>
#include <string_view>

namespace zel::rehearsal {

// A refusal the user reads: it says what was wrong, and nothing was written.
class ToolRefusal : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Bytes of any file or pasted text the tool reads; the largest request file is well below.
inline constexpr std::size_t kInputLimit = 200000;
inline constexpr std::string_view kOrderFile = "order.json";

// A user-given file: a regular file of at most kInputLimit bytes.
std::string readInputFile(const std::filesystem::path& path);
// Pasted text, up to the end of the stream, of at most kInputLimit bytes.
std::string readPasted(std::istream& in);

class OrderFolder {
 public:
  // A folder that already holds an order.
  static OrderFolder existing(const std::filesystem::path& path);
  // A folder for a new order, refused when it already holds one. A missing folder (its parent
  // must exist) is created by the first write, so a refused step leaves nothing behind.
  static OrderFolder fresh(const std::filesystem::path& path);

  const std::filesystem::path& path() const noexcept { return path_; }
  std::filesystem::path file(std::string_view name) const { return path_ / name; }
  std::string readOrder() const;
  // Replaces the named file of the folder atomically; the name is one of the tool's own.
  void write(std::string_view name, std::string_view text) const;

 private:
  OrderFolder(std::filesystem::path path, bool create) : path_(std::move(path)), create_(create) {}
  void createOnce() const;

  std::filesystem::path path_;
  mutable bool create_;
};

}  // namespace zel::rehearsal
