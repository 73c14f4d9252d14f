#pragma once
// Key store writers in processes of their own (tests/helpers/key_store_writer.cpp), for the
// two-process tests of the Linux and the Windows key store.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QProcess>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "support/record_files.h"
#include "zel_escrow_desktop/desktop_key_store.h"

namespace zel::test {

// The child's next line of output is `expected`; each wait for output lasts at most timeoutMs.
inline bool waitForLine(QProcess& process, const QByteArray& expected, int timeoutMs) {
  while (!process.canReadLine()) {
    if (!process.waitForReadyRead(timeoutMs)) return false;
  }
  return process.readLine().trimmed() == expected;
}

// One platform's side of a race: how its test starts a writer ("write <namespace> <text>") and
// reads the store, and how long a writer may take there (Wine is slower).
struct WriterRace {
  std::function<void(QProcess&, const std::string& ns, const std::string& text)> startWriter;
  std::function<std::optional<SecretText>(const std::string& ns)> load;
  std::function<std::filesystem::path(const std::string& ns)> pendingOf;
  int readyTimeoutMs = 20000;
  int finishTimeoutMs = 30000;
  // The platform's own checks of the data folder after each race, if any.
  std::function<void(const std::string& ns)> afterRace;
};

// Two writers released at the same moment save under one name. With one text both save; with
// two, exactly one saves (exit 0), the other is refused as a replacement (exit 1) and the record
// holds the winner's text. No pending file is left either way. Call it under
// ASSERT_NO_FATAL_FAILURE: a writer that never answers ends the test.
inline void expectOneRecordFromTwoWriters(const WriterRace& race, const std::string& ns,
                                          bool sameText) {
  QProcess writers[2];
  for (int who = 0; who < 2; ++who) {
    race.startWriter(writers[who], ns, sameText ? "same" : "text of writer " + std::to_string(who));
  }
  for (QProcess& writer : writers) ASSERT_TRUE(waitForLine(writer, "ready", race.readyTimeoutMs));
  // Release both at once: QProcess buffers writes until told to send them.
  for (QProcess& writer : writers) writer.write("go\n");
  for (QProcess& writer : writers) ASSERT_TRUE(writer.waitForBytesWritten(20000));
  std::string outcome[2];
  for (int who = 0; who < 2; ++who) {
    ASSERT_TRUE(writers[who].waitForFinished(race.finishTimeoutMs));
    outcome[who] = writers[who].readAllStandardOutput().trimmed().toStdString();
  }
  SCOPED_TRACE(outcome[0] + " / " + outcome[1]);
  EXPECT_FALSE(std::filesystem::exists(race.pendingOf(ns)));
  if (race.afterRace) race.afterRace(ns);
  if (sameText) {
    EXPECT_EQ(outcome[0], "saved");
    EXPECT_EQ(outcome[1], "saved");
    EXPECT_EQ(race.load(ns), "same");
    return;
  }
  const int winner = outcome[0] == "saved" ? 0 : 1;
  EXPECT_EQ(outcome[winner], "saved");
  EXPECT_EQ(writers[winner].exitCode(), 0);
  EXPECT_EQ(outcome[1 - winner], "failed: " + std::string(kCannotReplace));
  EXPECT_EQ(writers[1 - winner].exitCode(), 1);
  EXPECT_EQ(race.load(ns), "text of writer " + std::to_string(winner));
}

}  // namespace zel::test
