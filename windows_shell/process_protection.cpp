#include "windows_shell/process_protection.h"

#include <windows.h>

namespace zel::shell {
namespace {

// werapi.h's flags (the header does not compile on its own here).
constexpr DWORD kReportNoHeap = 0x1;
constexpr DWORD kReportNoUi = 0x20;

// Ends the process at once with the fault's code: reporting a crash would mean writing the
// process memory, key material included, into a dump.
LONG WINAPI endWithoutReport(EXCEPTION_POINTERS* fault) {
  ::TerminateProcess(::GetCurrentProcess(), fault->ExceptionRecord->ExceptionCode);
  return EXCEPTION_EXECUTE_HANDLER;
}

}  // namespace

void protectProcess() {
  ::SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
  // Not on every Windows version: looked up rather than linked.
  if (const HMODULE kernel = ::GetModuleHandleW(L"kernel32.dll")) {
    using SetFlags = HRESULT(WINAPI*)(DWORD);
    const auto setFlags = reinterpret_cast<SetFlags>(
        reinterpret_cast<void*>(::GetProcAddress(kernel, "WerSetFlags")));
    if (setFlags != nullptr) setFlags(kReportNoUi | kReportNoHeap);
  }
  ::SetUnhandledExceptionFilter(endWithoutReport);
}

}  // namespace zel::shell
