// The entry's role check and the wiring's start-up refusals: which screen appears, and that
// nothing is written before the home screen opens storage.
#include <gtest/gtest.h>

#include <QLabel>
#include <QTemporaryDir>
#include <filesystem>

#include "support/market_fixture.h"
#include "zel_escrow_desktop/build_settings.h"
#include "zel_escrow_desktop/entry/main.h"
#include "zel_escrow_rehearsal/screens/production_app.h"

namespace zel::test {
namespace {

namespace fs = std::filesystem;

// Saves and restores the variables the data folder is found from.
class Environment {
 public:
  Environment() {
    // A variable that is not set is stored as a null QByteArray, one set to nothing as an empty
    // but non-null one, so the destructor can tell them apart.
    for (const char* name : kNames) saved_.push_back(qgetenv(name));
  }
  ~Environment() {
    for (std::size_t i = 0; i < std::size(kNames); ++i) {
      // Unset variables are removed again rather than set to an empty value, so code run later in
      // this process sees the same environment as before.
      if (saved_[i].isNull()) {
        qunsetenv(kNames[i]);
      } else {
        qputenv(kNames[i], saved_[i]);
      }
    }
  }
  static constexpr const char* kNames[] = {"LOCALAPPDATA", "XDG_DATA_HOME", "XDG_CONFIG_HOME",
                                           "HOME"};

 private:
  // Holds one value per entry of kNames, in the same order; the destructor pairs them by index.
  std::vector<QByteArray> saved_;
};

// Collects the text of every label below the screen at any depth, so comparing with a one-element
// list also proves that no other label is shown.
QStringList labels(const QWidget& screen) {
  QStringList texts;
  for (const auto* label : screen.findChildren<QLabel*>()) texts << label->text();
  return texts;
}

bool emptyFolder(const fs::path& folder) {
  return fs::is_empty(folder);
}

TEST(Entry, TheRoleCheckAndTheWiringChooseTheScreenWithoutTouchingTheDisk) {
  // Declared before the temporary folder and the screens, so it is destroyed last and the
  // variables stay redirected while those go away.
  const Environment restore;
  QTemporaryDir root;
  const fs::path folder = root.path().toStdString();
  // Neither subfolder is created here, so the root stays empty until something creates a file or
  // folder under it.
  qputenv("LOCALAPPDATA", root.filePath("local").toUtf8());
  qputenv("XDG_CONFIG_HOME", root.filePath("config").toUtf8());

  struct Case {
    const char* name;
    std::function<void(BuildSettings&)> edit;
    const char* message;  // nullptr: the home screen
  };
  const std::vector<Case> cases = {
      {"buyer", [](BuildSettings&) {}, nullptr},
      {"seller", [](BuildSettings& s) { s.role = "seller"; }, nullptr},
      {"market role", [](BuildSettings& s) { s.role = "market"; }, kConfigurationInvalid},
      {"no role", [](BuildSettings& s) { s.role = ""; }, kConfigurationInvalid},
      {"http origin", [](BuildSettings& s) { s.marketOrigin = "http://market.zel.example"; },
       kConfigurationInvalid},
      {"origin with path", [](BuildSettings& s) { s.marketOrigin = "https://market.zel.example/"; },
       kConfigurationInvalid},
  };
  for (const Case& c : cases) {
    // Each case starts from fresh settings and changes at most one field, so a refusal can only
    // come from that field.
    BuildSettings settings = fixtureSettings();
    c.edit(settings);
    const std::unique_ptr<QWidget> screen = createSignerContent(settings);
    const bool home = dynamic_cast<ProductionReviewApp*>(screen.get()) != nullptr;
    if (c.message == nullptr) {
      EXPECT_TRUE(home) << c.name;
    } else {
      EXPECT_FALSE(home) << c.name;
      EXPECT_EQ(labels(*screen), QStringList{QString::fromUtf8(c.message)}) << c.name;
    }
    EXPECT_TRUE(emptyFolder(folder)) << c.name << ": the entry wrote to the disk";
  }
}

TEST(Entry, NoLocalDataFolderShowsOnlyTheStorageSentence) {
  const Environment restore;
  // Must follow the construction of restore, which has by then saved the values being removed.
  for (const char* name : Environment::kNames) qunsetenv(name);
  const std::unique_ptr<QWidget> screen = createSignerContent(fixtureSettings());
  EXPECT_EQ(dynamic_cast<ProductionReviewApp*>(screen.get()), nullptr);
  EXPECT_EQ(labels(*screen), QStringList{QString::fromUtf8(kStorageUnavailableScreen)});
}

TEST(Entry, TheWindowTitleNamesTheRole) {
  EXPECT_EQ(signerWindowTitle(fixtureSettings()), "ZEL Signer BUYER");
}

}  // namespace
}  // namespace zel::test
