// A second process for the key store tests.
//
//   key_store_writer write <namespace> <text>
//     Builds the store from the environment as the signer does, prints "ready", waits for one
//     line on standard input (so several writers can be released at the same moment), saves,
//     then prints "saved" (exit 0) or "failed: <message>" (exit 1).
//   key_store_writer save-loop <first index>
//     Builds the store from the environment, prints "ready", waits for one line, then saves the
//     crash records first, first + 1, ... one after another, printing "saved <i>" or
//     "refused <i>" after each, until it is killed (the crash-consistency test's child).
//   key_store_writer seal <file> <text>
//     Seals the text with this user's data protection and writes the blob to the file, so a
//     test can offer the store a blob sealed elsewhere (another user, machine or Wine prefix).
//   key_store_writer hold-lock <data folder>
//     Takes an exclusive lock on "write.lock" (a classic fcntl lock, or LockFileEx on Windows),
//     prints "locked" and keeps the lock until standard input ends.
#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#include "tests/helpers/crash_records.h"
#include "zel_escrow_desktop/desktop_key_store.h"

namespace {

int write(const char* storageNamespace, const char* text) {
  try {
    const zel::DesktopKeyStore store;
    std::cout << "ready" << std::endl;
    std::string go;
    std::getline(std::cin, go);
    store.writeBlocking(storageNamespace, text);
    std::cout << "saved" << std::endl;
    return 0;
  } catch (const std::exception& failure) {
    std::cout << "failed: " << failure.what() << std::endl;
    return 1;
  }
}

int saveLoop(const char* first) {
  const zel::DesktopKeyStore store;
  std::cout << "ready" << std::endl;
  std::string go;
  std::getline(std::cin, go);
  const std::size_t start = std::stoul(first);
  for (std::size_t i = start; i < start + 1000000; ++i) {
    try {
      store.writeBlocking(zel::test::crashNamespace(i), zel::test::crashText(i));
      std::cout << "saved " << i << std::endl;
    } catch (const std::exception&) {
      std::cout << "refused " << i << std::endl;
    }
  }
  return 0;
}

int seal(const char* file, const char* text) {
  try {
    const zel::SecretBytes sealed = zel::userDataProtection()->protect(
        zel::asBytes(std::string_view(text)), zel::ProtectDirection::seal);
    std::ofstream out(std::filesystem::path(file), std::ios::binary);
    out.write(reinterpret_cast<const char*>(sealed.data()),
              static_cast<std::streamsize>(sealed.size()));
    out.close();
    if (!out) throw std::runtime_error("cannot write the blob");
    std::cout << "sealed" << std::endl;
    return 0;
  } catch (const std::exception& failure) {
    std::cout << "failed: " << failure.what() << std::endl;
    return 1;
  }
}

int holdLock(const char* folder) {
  std::filesystem::create_directories(folder);
  const std::filesystem::path file = std::filesystem::path(folder) / "write.lock";
#ifdef _WIN32
  HANDLE handle = ::CreateFileW(file.c_str(), GENERIC_READ | FILE_APPEND_DATA,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  OVERLAPPED whole{};
  if (handle == INVALID_HANDLE_VALUE ||
      !::LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &whole)) {
    std::cout << "failed: " << ::GetLastError() << std::endl;
    return 1;
  }
  std::cout << "locked" << std::endl;
  std::string line;
  std::getline(std::cin, line);
  ::CloseHandle(handle);
  return 0;
#else
  // Never outlive a test that forgot us.
  ::alarm(60);
  const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  struct flock whole {};
  whole.l_type = F_WRLCK;
  whole.l_whence = SEEK_SET;
  if (fd < 0 || ::fcntl(fd, F_SETLKW, &whole) != 0) {
    std::cout << "failed: " << std::strerror(errno) << std::endl;
    return 1;
  }
  std::cout << "locked" << std::endl;
  std::string line;
  std::getline(std::cin, line);
  ::close(fd);
  return 0;
#endif
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "write" && argc == 4) return write(argv[2], argv[3]);
  if (mode == "seal" && argc == 4) return seal(argv[2], argv[3]);
  if (mode == "hold-lock" && argc == 3) return holdLock(argv[2]);
  if (mode == "save-loop" && argc == 3) return saveLoop(argv[2]);
  std::cerr << "usage: key_store_writer write <namespace> <text> | seal <file> <text> | "
               "save-loop <first> | "
               "hold-lock <folder>\n";
  return 2;
}
