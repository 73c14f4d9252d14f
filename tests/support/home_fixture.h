#pragma once
// The home screen tests' common ground: a temporary data and key folder for each test, and the
// application back in front after it.
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <filesystem>
#include <memory>

#include "support/home_driver.h"
#include "support/keyboard.h"
#include "support/request_files.h"
#include "zel_escrow_rehearsal/session/production_identity_session.h"

namespace zel::test {

class HomeScreenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(root_.isValid());
    qputenv("LOCALAPPDATA", QByteArray::fromStdString(local().string()));
    qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString(config().string()));
  }
  void TearDown() override {
    switchApplication(Qt::ApplicationActive);
    qunsetenv("LOCALAPPDATA");
    qunsetenv("XDG_CONFIG_HOME");
  }

  std::filesystem::path local() const {
    return std::filesystem::path(root_.path().toStdString()) / "local";
  }
  std::filesystem::path config() const {
    return std::filesystem::path(root_.path().toStdString()) / "config";
  }
  QString scratch(const QString& name) const { return root_.filePath(name); }
  // A request file in the scratch folder, as the order page offers it for download.
  QString writeRequest(const QString& name, const Json& request,
                       const BuildSettings& settings) const {
    const QString path = scratch(name);
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write(QByteArray::fromStdString(transferText(request, settings)));
    return path;
  }

 private:
  QTemporaryDir root_;
};

// A home screen test with its driver, made after the data folder is set: the key store reads
// the folder when it is made.
class HomeDriverTest : public HomeScreenTest {
 protected:
  void SetUp() override {
    HomeScreenTest::SetUp();
    driver = std::make_unique<HomeDriver>();
  }
  void TearDown() override {
    driver.reset();
    HomeScreenTest::TearDown();
  }

  using HomeScreenTest::writeRequest;
  // The same for the driver's signer.
  QString writeRequest(const QString& name, const Json& request) const {
    return writeRequest(name, request, driver->session().settings());
  }

  std::unique_ptr<HomeDriver> driver;
};

}  // namespace zel::test
