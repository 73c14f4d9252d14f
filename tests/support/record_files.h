#pragma once
// Files of the key store's tests: record names, whole-file reads and writes, a snapshot of a
// folder to show that a refusal touched nothing, and a check of a refusal's kind and sentence.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>

#include "support/start_gate.h"
#include "zel_escrow_desktop/desktop_key_store.h"

namespace zel::test {

inline constexpr std::string_view kInterrupted = "Interrupted save preserved; recovery required";
inline constexpr std::string_view kCannotReplace = "Existing identity record cannot be replaced";

// A valid storage namespace, distinct per digit.
inline std::string name(char digit = 'a', std::string_view suffix = "") {
  return "zel_production_identity_v1_" + std::string(64, digit) + std::string(suffix);
}

inline std::string slurp(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

inline void put(const std::filesystem::path& file, const std::string& bytes) {
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << bytes;
}

// Every entry below a folder with its content (a link as its target, never followed; a FIFO or
// device by its kind, never opened).
inline std::map<std::string, std::string> snapshot(const std::filesystem::path& root) {
  namespace fs = std::filesystem;
  std::map<std::string, std::string> tree;
  if (!fs::exists(fs::symlink_status(root))) return tree;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const std::string path = fs::relative(entry.path(), root).string();
    if (entry.is_symlink()) {
      tree[path] = "link to " + fs::read_symlink(entry.path()).string();
    } else if (entry.is_directory()) {
      tree[path] = "folder";
    } else if (!entry.is_regular_file()) {
      tree[path] = "neither file nor folder";
    } else {
      tree[path] = slurp(entry.path());
    }
  }
  return tree;
}

// The action fails with exactly this kind of failure and sentence.
template <class Failure>
void expectFailure(const std::function<void()>& action, std::string_view message) {
  try {
    action();
    ADD_FAILURE() << "no failure, expected: " << message;
  } catch (const Failure& failure) {
    EXPECT_EQ(failure.what(), message);
  } catch (const std::exception& failure) {
    ADD_FAILURE() << "wrong kind of failure: " << failure.what();
  }
}

// Two stores of one folder save different texts under one name at the same moment: exactly one
// saves, the other is refused as a replacement, and the record holds the winner's text.
inline void expectOneOfTwoSavesWins(const DesktopKeyStore& first, const DesktopKeyStore& second,
                                    const std::string& storageNamespace) {
  StartGate start(2);
  std::string outcome[2];
  auto saveAs = [&](const DesktopKeyStore& into, int who) {
    start.arriveAndWait();
    try {
      into.writeBlocking(storageNamespace, "text of writer " + std::to_string(who));
      outcome[who] = "saved";
    } catch (const std::exception& failure) {
      outcome[who] = failure.what();
    }
  };
  std::thread a(saveAs, std::cref(first), 0);
  std::thread b(saveAs, std::cref(second), 1);
  a.join();
  b.join();
  SCOPED_TRACE(outcome[0] + " / " + outcome[1]);
  const int winner = outcome[0] == "saved" ? 0 : 1;
  EXPECT_EQ(outcome[winner], "saved");
  EXPECT_EQ(outcome[1 - winner], kCannotReplace);
  EXPECT_EQ(first.readBlocking(storageNamespace), "text of writer " + std::to_string(winner));
}

}  // namespace zel::test
