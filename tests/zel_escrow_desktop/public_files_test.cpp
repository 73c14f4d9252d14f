/*
 * Drives the channel that opens, saves and returns public JSON files, with the file dialogs and
 * the browser replaced by a fake platform. A test queues the answers a dialog will give, calls
 * invokeMethod by name and runs the returned task to its end. It then looks at the result or the
 * failure, at the dialogs and links the fake recorded, and at the busy flag. On Unix, further
 * tests use FIFOs, devices, sockets and links, where a careless open or read could wait for ever.
 * The last test shows real Qt dialogs and answers them from zero timers.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "zel_escrow_desktop/desktop_public_files.h"

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#endif

#include "support/fake_public_file_platform.h"
#include "support/fifo_swap.h"
#include "support/run_task.h"
#include "support/test_settings.h"
#include "zel_escrow_desktop/public_transfer.h"
#include "zel_market_escrow_lab/failures.h"

namespace zel {
namespace {

using test::FakePublicFilePlatform;

// The task is run inside the try because its failure comes out of runTask. The first handler takes
// Failure and its subclasses and compares the whole message; another std::exception is reported
// with its text, so a wrong type does not pass as the expected refusal.
template <typename Failure>
void expectFailure(QCoro::Task<PublicFileResult> task, std::string_view message) {
  try {
    runTask(std::move(task));
    ADD_FAILURE() << "completed; expected \"" << message << "\"";
  } catch (const Failure& failure) {
    EXPECT_EQ(failure.what(), std::string(message));
  } catch (const std::exception& other) {
    ADD_FAILURE() << "wrong failure: " << other.what();
  }
}

// Fills the key that save and returnApproval require: without it both fail with TypeFailure.
PublicFileArguments content(const std::string& text) {
  return std::map<std::string, std::string>{{"content", text}};
}

// The pad is pasted in without escaping, so a test can put raw bytes, even broken UTF-8, inside an
// otherwise valid request. A quote or backslash in it would change the JSON itself.
std::string requestWith(const std::string& pad) {
  return R"({"schema":"zel-signer-transfer-v1","origin":"https://market.zel.example",)"
         R"("role":"buyer","request":{"pad":")" +
         pad + R"("}})";
}

// The request with an empty pad takes 109 bytes, so 300 bytes means 191 letters of padding. A size
// below 109 would wrap around in the unsigned subtraction.
std::string requestOfBytes(std::size_t bytes) {
  return requestWith(std::string(bytes - requestWith("").size(), 'a'));
}

// The accented letter takes two bytes in UTF-8, so a save in another encoding would change the
// bytes and be noticed.
const std::string kApproval =
    "{\"schema\":\"zel-production-contract-proof-v1\",\"note\":\"caf\xC3\xA9\"}";
// Built from kApproval during static initialization, so it has to stay below it in this file.
const std::string kEnvelope =
    R"({"schema":"zel-signer-return-v1","result":)" + kApproval + R"(,"sellerId":null})";

// Each test gets its own folder, fake and channel, so queued answers, recorded dialogs and the
// remembered folder do not carry over from one test to the next.
class PublicFilesTest : public ::testing::Test {
 protected:
  QString writeFile(const QString& name, const QByteArray& bytes) {
    const QString path = dir.filePath(name);
    QFile file(path);
    // EXPECT and not ASSERT, because the fatal macros return without a value and do not compile in
    // a function that returns one. The file is closed when it goes out of scope, so the caller
    // finds the bytes on disk.
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    EXPECT_EQ(file.write(bytes), bytes.size());
    return path;
  }
  QString writeFile(const QString& name, const std::string& text) {
    return writeFile(name, QByteArray::fromStdString(text));
  }
  static QByteArray readFile(const QString& path) {
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    return file.readAll();
  }

  QTemporaryDir dir;
  FakePublicFilePlatform fake;
  // Declared after fake because it is built on it and must be destroyed before it. Tests change
  // the fake after this point and the channel sees the change.
  DesktopPublicFiles files{test::testSettings(), fake};
};

TEST_F(PublicFilesTest, OneDialogAtATimeWhileTakeIncomingStillAnswers) {
  // The held dialog keeps the first call unfinished, so the calls below arrive while the channel
  // is busy.
  fake.holdDialogs = true;
  QCoro::Task<PublicFileResult> first = files.invokeMethod("save", content(kApproval));
  ASSERT_TRUE(fake.dialogShowing());
  EXPECT_TRUE(files.busy());

  // takeIncoming shows no dialog and is answered even now, here with no value because nothing has
  // come in.
  EXPECT_EQ(runTask(files.invokeMethod("takeIncoming")), PublicFileResult{});
  // The busy check comes before the method name is looked at: close is refused here as busy, while
  // an idle channel calls it unsupported.
  for (const char* method : {"open", "save", "returnApproval", "close"}) {
    SCOPED_TRACE(method);
    expectFailure<StateFailure>(files.invokeMethod(method, content(kApproval)),
                                "Finish the file dialog first");
  }
  // Still the one dialog of the first save: the refused calls opened none of their own.
  EXPECT_EQ(fake.dialogs.size(), 1u);
  EXPECT_TRUE(fake.openedUrls.empty());

  fake.release();  // cancelled
  // A cancelled save gives false, whereas a cancelled open gives no value at all. The flag is
  // released with it, which the open below relies on.
  EXPECT_EQ(runTask(std::move(first)), PublicFileResult{false});
  EXPECT_FALSE(files.busy());

  fake.holdDialogs = false;
  const std::string request = requestOfBytes(300);
  fake.openAnswers.push_back(writeFile("request.json", request));
  EXPECT_EQ(runTask(files.invokeMethod("open")), PublicFileResult{request});
  EXPECT_FALSE(files.busy());
}

TEST_F(PublicFilesTest, OpenShowsTheFilterAndCancelGivesNoValue) {
  // With nothing queued in openAnswers the fake's dialog counts as cancelled.
  EXPECT_EQ(runTask(files.invokeMethod("open")), PublicFileResult{});
  ASSERT_EQ(fake.dialogs.size(), 1u);
  EXPECT_EQ(fake.dialogs[0].kind, FakePublicFilePlatform::Dialog::open);
  EXPECT_EQ(fake.dialogs[0].filter.label, "ZEL public JSON");
  EXPECT_EQ(fake.dialogs[0].filter.extensions, std::vector<std::string>{"json"});
  EXPECT_FALSE(files.busy());
}

// Each step of an order opens its request from the order's folder: both dialogs start in the
// folder of the last request file chosen, kept in the channel alone.
TEST_F(PublicFilesTest, DialogsStartInTheFolderOfTheLastRequestChosen) {
  QTemporaryDir order;
  QTemporaryDir other;
  ASSERT_TRUE(order.isValid() && other.isValid());
  // Writes outside the fixture's folder, since the folder of the chosen file is what this test is
  // about.
  const auto fileIn = [](const QTemporaryDir& folder, const char* name, const std::string& text) {
    const QString path = folder.filePath(name);
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray::fromStdString(text));
    return path;
  };
  const QString orderFolder = QFileInfo(order.path()).absoluteFilePath();
  const std::string request = requestOfBytes(300);

  fake.openAnswers.push_back(fileIn(order, "1-connect-request.json", request));
  EXPECT_EQ(runTask(files.invokeMethod("open")), PublicFileResult{request});
  EXPECT_EQ(runTask(files.invokeMethod("open")), PublicFileResult{});  // cancelled
  // An explicit empty answer, which cancels the save dialog.
  fake.saveAnswers.push_back(std::nullopt);
  EXPECT_EQ(runTask(files.invokeMethod("save", content(kApproval))), PublicFileResult{false});
  // A refused file still moves the dialogs to its folder.
  fake.openAnswers.push_back(fileIn(other, "too-large.json", requestOfBytes(100001)));
  expectFailure<FormatFailure>(files.invokeMethod("open"), "Request too large");
  EXPECT_EQ(runTask(files.invokeMethod("open")), PublicFileResult{});

  ASSERT_EQ(fake.dialogs.size(), 5u);
  // One entry for each dialog above, in order: the first open knows no folder; the cancelled open,
  // the cancelled save and the open that picks the large file start in the order's folder; the
  // last open starts in the folder of that refused file. A cancelled dialog therefore leaves the
  // memory as it was.
  const QString expected[] = {QString(), orderFolder, orderFolder, orderFolder,
                              QFileInfo(other.path()).absoluteFilePath()};
  for (std::size_t i = 0; i < fake.dialogs.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(fake.dialogs[i].folder, expected[i]);
  }

  // Nothing was written for the memory: a new channel starts where the platform chooses.
  EXPECT_EQ(QDir(order.path()).entryList(QDir::Files), QStringList{"1-connect-request.json"});
  FakePublicFilePlatform fresh;
  DesktopPublicFiles again{test::testSettings(), fresh};
  EXPECT_EQ(runTask(again.invokeMethod("open")), PublicFileResult{});
  ASSERT_EQ(fresh.dialogs.size(), 1u);
  EXPECT_TRUE(fresh.dialogs[0].folder.isEmpty());
  EXPECT_TRUE(again.lastFolder().isEmpty());
}

// The limit is inclusive: 100000 bytes pass and 100001 fail. The failure must also release the
// busy flag, or the second size would be refused as busy instead of as too large.
TEST_F(PublicFilesTest, OpenAcceptsUpTo100000BytesOnly) {
  const std::string exact = requestOfBytes(100000);
  fake.openAnswers.push_back(writeFile("exact.json", exact));
  EXPECT_EQ(runTask(files.invokeMethod("open")), PublicFileResult{exact});

  for (const std::size_t size : {std::size_t{100001}, std::size_t{1000000}}) {
    SCOPED_TRACE(size);
    fake.openAnswers.push_back(writeFile("large.json", requestOfBytes(size)));
    expectFailure<FormatFailure>(files.invokeMethod("open"), "Request too large");
    EXPECT_FALSE(files.busy());
  }
}

#ifdef Q_OS_UNIX
// Through a FIFO, whatever the reader does not take stays in the pipe and can be counted there.
TEST(PublicFilesReading, NeverReadsPastTheCap) {
  ::signal(SIGPIPE, SIG_IGN);
  // Opening a FIFO waits until the other end is opened too, so the writer needs its own thread:
  // its open and the reader's below let each other go.
  QTemporaryDir dir;
  const QByteArray fifo = QFile::encodeName(dir.filePath("request.fifo"));
  ASSERT_EQ(::mkfifo(fifo.constData(), 0600), 0);
  constexpr int kSurplus = 1000;
  std::atomic<bool> readerDone{false};
  // Stays at -1 if the writer cannot open the FIFO, which differs from any real count. It is read
  // only after the join, so it needs no lock or atomic.
  int leftInPipe = -1;
  std::thread writer([&] {
    const int fd = ::open(fifo.constData(), O_WRONLY);
    if (fd < 0) return;
    const std::string bytes(DesktopPublicFiles::kReadCap + kSurplus, 'a');
    // A pipe holds less than the whole text, so a write may take only a part or wait for the
    // reader to make room. The loop ends after the last byte is sent, so the count below includes
    // the full surplus.
    for (std::size_t sent = 0; sent < bytes.size();) {
      const ssize_t n = ::write(fd, bytes.data() + sent, bytes.size() - sent);
      if (n <= 0) break;
      sent += static_cast<std::size_t>(n);
    }
    // Keep the pipe open: a reader that waits for the end of the file would hang here.
    for (int i = 0; i < 1000 && !readerDone; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ::ioctl(fd, FIONREAD, &leftInPipe);
    ::close(fd);
  });
  QFile file(QFile::decodeName(fifo));
  // Unbuffered, because QFile's own buffer could draw more from the pipe than readCapped asked
  // for, and the count would then blame the wrong code.
  ASSERT_TRUE(file.open(QIODevice::ReadOnly | QIODevice::Unbuffered));
  EXPECT_EQ(readCapped(file, DesktopPublicFiles::kReadCap).size(), DesktopPublicFiles::kReadCap);
  readerDone = true;
  writer.join();
  // Cap plus 1000 bytes went in and the cap came out, so 1000 must remain. A reader that took one
  // byte too many would leave 999.
  EXPECT_EQ(leftInPipe, kSurplus);
}

// The open after the type check, as when a FIFO without a writer took the file's place between
// the two: it neither waits for a writer nor keeps anything but a regular file open.
TEST(PublicFilesReading, TheOpenNeverWaitsAndChecksTheOpenFile) {
  QTemporaryDir dir;
  const QString fifo = dir.filePath("request.fifo");
  ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
  const QString target = dir.filePath("target.json");
  {
    QFile file(target);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("{}");
  }
  const QString link = dir.filePath("link.json");
  ASSERT_TRUE(QFile::link(target, link));
  // The regular file is the one case that must open; without it, a function that refuses
  // everything would pass.
  const struct {
    const char* name;
    QString path;
    bool opened;
  } cases[] = {
      {"FIFO without a writer", fifo, false}, {"device", QStringLiteral("/dev/null"), false},
      {"folder", dir.path(), false},          {"link to a regular file", link, false},
      {"regular file", target, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QFile file;
    bool opened = false;
    // The FIFO is watched in each case, though only the first one opens it. The return value of
    // openIfRegular and the state of the file are checked separately, so a refused file may not be
    // left open.
    const bool held = test::heldByFifo(QFile::encodeName(fifo).toStdString(),
                                       [&] { opened = openIfRegular(file, c.path); });
    EXPECT_FALSE(held) << "the open waited for a writer";
    EXPECT_EQ(opened, c.opened);
    EXPECT_EQ(file.isOpen(), c.opened);
  }
}

// Only a regular file is read. A FIFO without a writer once blocked the reading worker for good,
// with the busy flag held; a device, a socket, a folder or a link fails at once as a file that
// cannot be opened.
TEST_F(PublicFilesTest, OpenReadsOnlyARegularFile) {
  const QString fifo = dir.filePath("request.fifo");
  ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
  const QString target = writeFile("target.json", requestOfBytes(300));
  const QString link = dir.filePath("link.json");
  ASSERT_TRUE(QFile::link(target, link));
  const QString socketPath = dir.filePath("request.sock");
  const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const QByteArray socketName = QFile::encodeName(socketPath);
  // Strictly less, so that a terminating zero from the cleared address still fits after the path.
  ASSERT_LT(static_cast<std::size_t>(socketName.size()), sizeof(address.sun_path));
  std::copy(socketName.begin(), socketName.end(), address.sun_path);
  // Binding is what creates the socket's entry in the folder, which the open below then meets as a
  // path.
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  ASSERT_EQ(::listen(listener, 1), 0);

  for (const QString& path :
       {fifo, QString("/dev/zero"), QString("/dev/null"), socketPath, dir.path(), link}) {
    SCOPED_TRACE(path.toStdString());
    fake.openAnswers.push_back(path);
    bool hung = false;
    // A reader stuck in the FIFO is let go by a writer appearing, so the test ends either way.
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, [&] {
      hung = true;
      // Without blocking, this open succeeds only if a reader holds the FIFO and otherwise fails
      // at once, so the rescue cannot hang itself. Closing it again gives the stuck reader its end
      // of file.
      const int fd = ::open(QFile::encodeName(fifo).constData(), O_WRONLY | O_NONBLOCK);
      if (fd >= 0) ::close(fd);
    });
    deadline.start(3000);
    expectFailure<PlatformFailure>(files.invokeMethod("open"), "Could not read the public file");
    EXPECT_FALSE(hung);
    EXPECT_FALSE(files.busy());
  }
  ::close(listener);

  // The same request through its regular file is read.
  fake.openAnswers.push_back(target);
  EXPECT_EQ(runTask(files.invokeMethod("open")), PublicFileResult{requestOfBytes(300)});
}
#endif

TEST_F(PublicFilesTest, OpenRefusesMalformedFiles) {
  // Characters of two, three and four bytes come through unchanged, so the refusals below are due
  // to the broken sequences and not to non-ASCII text as such.
  const std::string valid = requestWith("\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
  fake.openAnswers.push_back(writeFile("valid.json", valid));
  EXPECT_EQ(runTask(files.invokeMethod("open")), PublicFileResult{valid});

  // A lenient decoder would read C0 AF and E0 80 AF both as 2F, ED A0 80 as U+D800 and F4 90 80 80
  // as U+110000. The last entry is complete JSON followed by a cut-off character, and it still
  // fails as UTF-8, so the encoding is judged before the JSON.
  const std::string broken[] = {
      requestWith("\xFF"),              // never valid
      requestWith("\xC0\xAF"),          // overlong solidus
      requestWith("\xE0\x80\xAF"),      // overlong, three bytes
      requestWith("\xED\xA0\x80"),      // encoded surrogate
      requestWith("\xF4\x90\x80\x80"),  // above U+10FFFF
      requestWith("\x80"),              // lone continuation byte
      requestWith("") + "\xE2\x82",     // truncated at the end
  };
  for (const std::string& text : broken) {
    SCOPED_TRACE(testing::PrintToString(text));
    fake.openAnswers.push_back(writeFile("broken.json", text));
    expectFailure<FormatFailure>(files.invokeMethod("open"), "Public file is not UTF-8");
  }

  // An empty file is valid UTF-8 and within the size limit, so it gets as far as the JSON parser,
  // whose own exception reaches the caller.
  fake.openAnswers.push_back(writeFile("empty.json", QByteArray()));
  EXPECT_THROW(runTask(files.invokeMethod("open")), nlohmann::json::parse_error);

  // Well formed, but for the other role: these settings build a buyer's signer.
  const std::string seller =
      R"({"schema":"zel-signer-transfer-v1",)"
      R"("origin":"https://market.zel.example","role":"seller","request":{}})";
  fake.openAnswers.push_back(writeFile("seller.json", seller));
  expectFailure<FormatFailure>(files.invokeMethod("open"), "Wrong public request");

  fake.openAnswers.push_back(dir.filePath("missing.json"));
  EXPECT_THROW(runTask(files.invokeMethod("open")), PlatformFailure);
  EXPECT_FALSE(files.busy());
}

// A text that may not leave the signer is refused before the user is asked for a place to put it.
// A missing content, with no arguments or under another key, is a TypeFailure.
TEST_F(PublicFilesTest, SaveChecksTheApprovalBeforeAnyDialog) {
  expectFailure<FormatFailure>(
      files.invokeMethod("save", content(R"({"schema":"zel-production-withdrawal-signed-v1"})")),
      "Not a public approval");
  EXPECT_THROW(runTask(files.invokeMethod("save")), TypeFailure);
  EXPECT_THROW(
      runTask(files.invokeMethod("save", std::map<std::string, std::string>{{"text", kApproval}})),
      TypeFailure);
  EXPECT_TRUE(fake.dialogs.empty());
  EXPECT_FALSE(files.busy());
}

TEST_F(PublicFilesTest, SaveWritesTheExactBytesOrNothing) {
  EXPECT_EQ(runTask(files.invokeMethod("save", content(kApproval))), PublicFileResult{false});
  EXPECT_TRUE(QDir(dir.path()).isEmpty());
  EXPECT_FALSE(files.busy());

  // The old file has 200 bytes and the approval 60, so writing over it without cutting it off
  // would leave 140 letters at the end.
  const QString path = writeFile("approval.json", std::string(200, 'x'));  // replaced whole
  fake.saveAnswers.push_back(path);
  EXPECT_EQ(runTask(files.invokeMethod("save", content(kApproval))), PublicFileResult{true});
  EXPECT_EQ(readFile(path), QByteArray::fromStdString(kApproval));  // UTF-8, no byte order mark

  ASSERT_EQ(fake.dialogs.size(), 2u);
  EXPECT_EQ(fake.dialogs[1].kind, FakePublicFilePlatform::Dialog::save);
  EXPECT_EQ(fake.dialogs[1].filter.label, "ZEL public JSON");
  EXPECT_EQ(fake.dialogs[1].filter.extensions, std::vector<std::string>{"json"});
  EXPECT_EQ(fake.dialogs[1].suggestedName, "zel-buyer-public-approval.json");

  // The dialog is answered but the file cannot be created; the failure must still release the busy
  // flag.
  fake.saveAnswers.push_back(dir.filePath("no-such-folder/approval.json"));
  EXPECT_THROW(runTask(files.invokeMethod("save", content(kApproval))), PlatformFailure);
  EXPECT_FALSE(files.busy());
}

TEST_F(PublicFilesTest, SuggestedNameFollowsTheRole) {
  BuildSettings seller = test::testSettings();
  seller.role = "seller";
  DesktopPublicFiles sellerFiles(seller, fake);
  EXPECT_EQ(runTask(sellerFiles.invokeMethod("save", content(kApproval))), PublicFileResult{false});
  ASSERT_EQ(fake.dialogs.size(), 1u);
  EXPECT_EQ(fake.dialogs[0].suggestedName, "zel-seller-public-approval.json");
}

TEST_F(PublicFilesTest, ReturnApprovalOpensTheCheckedLink) {
  EXPECT_EQ(runTask(files.invokeMethod("returnApproval", content(kEnvelope))),
            PublicFileResult{true});
  ASSERT_EQ(fake.openedUrls.size(), 1u);
  // The expected link comes from returnUri itself; its exact form is checked in the tests of
  // DesktopPublicTransfer.
  EXPECT_EQ(fake.openedUrls[0], DesktopPublicTransfer::returnUri(kEnvelope, test::testSettings()));

  fake.browserOpens = false;
  expectFailure<StateFailure>(files.invokeMethod("returnApproval", content(kEnvelope)),
                              "Browser unavailable");
  EXPECT_FALSE(files.busy());

  // Each comma costs three characters of link: far inside the envelope's byte limit, far over
  // the link's.
  const std::string wide = R"({"schema":"zel-signer-return-v1","result":{"schema":)"
                           R"("zel-signer-selection-v1","pad":")" +
                           std::string(11000, ',') + R"("},"sellerId":null})";
  // Cleared so that the empty list at the end shows that neither refused call reached the browser.
  // The 11000 commas alone make 33000 characters of link, over the limit of 32000.
  fake.openedUrls.clear();
  expectFailure<FormatFailure>(files.invokeMethod("returnApproval", content(wide)),
                               "Return too large");
  EXPECT_THROW(runTask(files.invokeMethod("returnApproval")), TypeFailure);
  EXPECT_TRUE(fake.openedUrls.empty());
  EXPECT_FALSE(files.busy());
}

TEST_F(PublicFilesTest, UnknownMethodsAreUnsupported) {
  // Names are matched exactly: case and a trailing space count, and an empty name is no default.
  for (const char* method : {"close", "", "Open", "takeincoming", "open "}) {
    SCOPED_TRACE(method);
    expectFailure<NotImplementedFailure>(files.invokeMethod(method, content(kApproval)),
                                         "Unsupported public file operation");
  }
  EXPECT_TRUE(fake.dialogs.empty());
  EXPECT_FALSE(files.busy());
}

// The real dialogs, driven offscreen.
QFileDialog* shownDialog() {
  // The platform hands out no pointer to its dialog, so the test looks for a visible one among the
  // application's top-level widgets.
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (auto* dialog = qobject_cast<QFileDialog*>(widget); dialog && dialog->isVisible())
      return dialog;
  }
  return nullptr;
}

TEST(QtPublicFilePlatform, DialogsGiveTheChosenPathOrNothing) {
  QtPublicFilePlatform platform;
  const PublicFileFilter filter = DesktopPublicFiles::filter();

  QStringList seenFilters;
  // The timer is set before the call and fires once runTask runs the event loop, when the dialog
  // is already up. The dialog has to be ended from there, because runTask does not return before
  // it is answered.
  QTimer::singleShot(0, [&] {
    QFileDialog* dialog = shownDialog();
    ASSERT_NE(dialog, nullptr);
    seenFilters = dialog->nameFilters();
    EXPECT_EQ(dialog->acceptMode(), QFileDialog::AcceptOpen);
    dialog->reject();
  });
  EXPECT_EQ(runTask(platform.openFileDialog(filter, {})), std::nullopt);
  // Qt's form of the filter, put together from the label and the extension json.
  EXPECT_EQ(seenFilters, QStringList{"ZEL public JSON (*.json)"});

  // The save dialog starts in the given folder with the suggested name.
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  QTimer::singleShot(0, [&] {
    QFileDialog* dialog = shownDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->acceptMode(), QFileDialog::AcceptSave);
    // QFileDialog keeps accept protected; through the base class it is public, and the virtual
    // call still runs the file dialog's own version. The fresh folder holds no file of that name,
    // so no question about overwriting comes up.
    static_cast<QDialog*>(dialog)->accept();
  });
  const std::optional<QString> chosen =
      runTask(platform.saveFileDialog(filter, "zel-buyer-public-approval.json", folder.path()));
  ASSERT_TRUE(chosen.has_value());
  EXPECT_EQ(QFileInfo(*chosen).absoluteFilePath(),
            QDir(folder.path()).absoluteFilePath("zel-buyer-public-approval.json"));

  // A dialog torn down with its window counts as cancelled instead of leaving the call hanging.
  QTimer::singleShot(0, [] { delete shownDialog(); });
  EXPECT_EQ(runTask(platform.openFileDialog(filter, {})), std::nullopt);
  EXPECT_EQ(shownDialog(), nullptr);
}

}  // namespace
}  // namespace zel
