// The shell under Windows (Wine) with a stub engine that reports what it sees from inside the
// shell's process: where the window is, when it becomes visible, how it ends.
#include <windows.h>
// After windows.h.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <string>
#include <vector>

#include "zel_version.h"

namespace {

// What one run of the shell left behind. The initial values stay when the shell did not start or
// end in time, so a test expecting exit code 0 or 1 fails then too.
struct ShellRun {
  int exitCode = -1;
  bool crashed = false;
  std::vector<std::string> log;
  bool logged(const std::string& line) const {
    // Compares whole lines; loggedPrefix is for lines whose end varies.
    return std::find(log.begin(), log.end(), line) != log.end();
  }
  bool loggedPrefix(const std::string& prefix) const {
    // rfind with position 0 can match only at the start of the line, which makes it a starts-with
    // test.
    return std::any_of(log.begin(), log.end(),
                       [&](const std::string& line) { return line.rfind(prefix, 0) == 0; });
  }
};

QString shellProgram();

// Starts the shell beside its stub engine (stub_shell\zel_signer_buyer.exe, data\app.dll).
ShellRun runShell(const std::vector<std::pair<QString, QString>>& settings,
                  const QStringList& arguments = {}) {
  // The stub appends to its log, so a fresh folder per run keeps the runs apart. The folder is
  // deleted on return, after the log has been read into `run`.
  QTemporaryDir temp;
  const QString logFile = QDir(temp.path()).filePath("stub.log");
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert("ZEL_STUB_LOG", QDir::toNativeSeparators(logFile));
  // Inserted over the inherited environment, so a setting replaces a variable of the same name.
  for (const auto& [name, value] : settings) environment.insert(name, value);
  QProcess shell;
  shell.setProcessEnvironment(environment);
  shell.start(
      QDir(QCoreApplication::applicationDirPath()).filePath("stub_shell/zel_signer_buyer.exe"),
      arguments);
  ShellRun run;
  if (!shell.waitForStarted(60000) || !shell.waitForFinished(120000)) {
    // Kill and wait, so that the process has ended before its QProcess and the log's folder are
    // destroyed.
    shell.kill();
    shell.waitForFinished(10000);
    ADD_FAILURE() << "the shell did not start or end";
    return run;
  }
  run.exitCode = shell.exitCode();
  run.crashed = shell.exitStatus() == QProcess::CrashExit;
  QFile in(logFile);
  // A log that was never written leaves `run.log` empty without a failure here; the tests notice
  // the lines they miss.
  if (in.open(QIODevice::ReadOnly)) {
    for (const QByteArray& line : in.readAll().split('\n')) {
      // The stub writes in text mode, which ends lines with \r\n on Windows; trimming removes the
      // \r. The empty piece after the last newline is dropped.
      if (!line.trimmed().isEmpty()) run.log.push_back(line.trimmed().toStdString());
    }
  }
  return run;
}

std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

// The frame is x, y, width, height. At 96 DPI the scale is 1; at 144 it is 1.5, so 10 becomes 15,
// 1280 becomes 1920 and 720 becomes 1080. The stub then closes the window itself, which is how the
// run ends.
TEST(SignerWindowTest, HiddenUntilTheFirstFrameAtTheScaledFrameThenClosesWithZero) {
  struct Case {
    const char* dpi;
    std::string frame;
  };
  const Case cases[] = {{"96", "10,10,1280,720"}, {"144", "15,15,1920,1080"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dpi);
    const ShellRun run =
        runShell({{"ZEL_STUB_DPI", c.dpi}, {"ZEL_STUB_DPI_TO", "100 50 1600 900"}});
    SCOPED_TRACE(joined(run.log));
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_FALSE(run.crashed);
    // The stub logs this line just before it calls the frame callback and the next one just after,
    // so the window has to become visible within that callback.
    EXPECT_TRUE(run.logged("before first frame visible=0 frame=" + c.frame));
    EXPECT_TRUE(run.logged("after first frame visible=1 frame=" + c.frame));
    // WM_DPICHANGED moves the window to the rectangle Windows suggests.
    EXPECT_TRUE(run.logged("after dpi change visible=1 frame=100,50,1600,900"));
    EXPECT_TRUE(run.logged("controller destroyed"));
  }
}

TEST(SignerWindowTest, ArgumentsReachTheEngineAsUtf8WithInvalidOnesEmpty) {
  // A high surrogate followed by "x" has no partner, so this argument is not valid UTF-16.
  const QString unpaired = QString(QChar(0xD800)) + "x";
  const ShellRun run = runShell({}, {"plain", unpaired, QString::fromUtf8("grüße"), "two words"});
  SCOPED_TRACE(joined(run.log));
  EXPECT_EQ(run.exitCode, 0);
  // The invalid argument still counts: four arguments, with nothing between the first two bars.
  // The literal is split before "e" because that letter is a hex digit and would otherwise join
  // the \x9F escape.
  EXPECT_TRUE(
      run.logged("engine arguments=4 plain||gr\xC3\xBC\xC3\x9F"
                 "e|two words"));
}

// With "engine" the stub returns no engine, with "view" a controller whose view is null. A frame
// line in the log would mean the shell had gone on to draw.
TEST(SignerWindowTest, AFailingEngineEndsWithOneAndShowsNothing) {
  for (const char* failure : {"engine", "view"}) {
    SCOPED_TRACE(failure);
    const ShellRun run = runShell({{"ZEL_STUB_FAIL", failure}});
    SCOPED_TRACE(joined(run.log));
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_FALSE(run.loggedPrefix("before first frame"));
    EXPECT_FALSE(run.loggedPrefix("after first frame"));
  }
  // The controller without a view is still released.
  EXPECT_TRUE(runShell({{"ZEL_STUB_FAIL", "view"}}).logged("controller destroyed"));
}

TEST(SignerWindowTest, ACrashEndsTheProcessAtOnceWithTheFaultsCode) {
  const ShellRun run = runShell({{"ZEL_STUB_CRASH", "1"}});
  SCOPED_TRACE(joined(run.log));
  // Logged right before the fault, so the exit code below belongs to the staged crash and not to
  // an earlier one.
  EXPECT_TRUE(run.logged("crashing"));
  // 0xC0000005 is the access violation status. It is negative as an int, hence the cast. A shell
  // that kept the process open after the fault would run into runShell's timeout and give -1.
  EXPECT_EQ(static_cast<unsigned>(run.exitCode), 0xC0000005u);
}

QString shellProgram() {
  return QDir(QCoreApplication::applicationDirPath()).filePath("stub_shell/zel_signer_buyer.exe");
}

// The executable's resources as Windows reads them: icon group 101, the version, the manifest.
TEST(SignerWindowTest, TheProgramCarriesItsIconVersionAndManifest) {
  const std::wstring program = QDir::toNativeSeparators(shellProgram()).toStdWString();
  // Mapped as data: the program's code does not run and its imports are not loaded, yet the
  // resource functions work on the handle.
  const HMODULE image = ::LoadLibraryExW(program.c_str(), nullptr,
                                         LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  ASSERT_NE(image, nullptr);

  // GRPICONDIR: reserved, type 1, count, then 14-byte entries starting with width and height.
  const HRSRC icons = ::FindResourceW(image, MAKEINTRESOURCEW(101), MAKEINTRESOURCEW(14));
  ASSERT_NE(icons, nullptr);
  const auto* group = static_cast<const BYTE*>(::LockResource(::LoadResource(image, icons)));
  // The count follows two 16-bit fields, so it is at offset 4 and the entries begin at 6. Entry 1,
  // for example, has its width at 6 + 14 = 20. The width is a single byte, in which 0 stands for
  // 256.
  const WORD count = *reinterpret_cast<const WORD*>(group + 4);
  std::vector<int> sizes;
  for (WORD i = 0; i < count; ++i)
    sizes.push_back(group[6 + 14 * i] == 0 ? 256 : group[6 + 14 * i]);
  // Sorted so that the order of the images in the group does not matter.
  std::sort(sizes.begin(), sizes.end());
  EXPECT_EQ(sizes, (std::vector<int>{16, 32, 48, 256}));

  // Type 24 is a manifest, and ID 1 is the one Windows applies when it starts an executable.
  const HRSRC manifest = ::FindResourceW(image, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
  ASSERT_NE(manifest, nullptr);
  // Resource data has no terminating NUL, so the length comes from SizeofResource. The copy also
  // keeps the text usable after FreeLibrary.
  const std::string text(static_cast<const char*>(::LockResource(::LoadResource(image, manifest))),
                         ::SizeofResource(image, manifest));
  // In turn: start without asking for elevation, per-monitor DPI awareness version 2, and the
  // supported-system ID of Windows 10.
  for (const char* part :
       {"level=\"asInvoker\"", ">PerMonitorV2<", "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"}) {
    EXPECT_NE(text.find(part), std::string::npos) << part;
  }
  ::FreeLibrary(image);

  DWORD ignored = 0;
  // The size is 0 when the program has no version resource, which the next check turns into a
  // failure.
  std::vector<BYTE> version(::GetFileVersionInfoSizeW(program.c_str(), &ignored));
  ASSERT_FALSE(version.empty());
  ASSERT_TRUE(::GetFileVersionInfoW(program.c_str(), 0, static_cast<DWORD>(version.size()),
                                    version.data()));
  // VerQueryValueW sets this pointer into the `version` buffer, as it does `shown` below; neither
  // is freed, and the buffer must outlive both.
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  ASSERT_TRUE(::VerQueryValueW(version.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
  // The project version, 1.0.0.1 when this was written.
  EXPECT_EQ(fixed->dwFileVersionMS, DWORD{ZEL_VERSION_MAJOR} << 16 | ZEL_VERSION_MINOR);
  EXPECT_EQ(fixed->dwFileVersionLS, DWORD{ZEL_VERSION_PATCH} << 16 | ZEL_VERSION_TWEAK);
  wchar_t* shown = nullptr;
  // The string is stored apart from the numeric fields and could differ from them, so it is
  // checked too. 0409 is US English and 04b0 is code page 1200, Unicode.
  ASSERT_TRUE(::VerQueryValueW(version.data(), L"\\StringFileInfo\\040904b0\\FileVersion",
                               reinterpret_cast<void**>(&shown), &length));
  EXPECT_EQ(QString::fromWCharArray(shown), QStringLiteral(ZEL_VERSION_SHOWN));
}

}  // namespace
