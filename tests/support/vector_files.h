#pragma once
// The public standard vectors beside the clone (../shared/vectors, given to the build as
// ZEL_VECTORS_DIR), and whole files read as bytes.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace zel::test {

inline std::filesystem::path vectors(const char* folder) {
  return std::filesystem::path(ZEL_VECTORS_DIR) / folder;
}

inline std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace zel::test
