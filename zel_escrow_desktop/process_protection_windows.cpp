#include <windows.h>

#include <atomic>

#include "zel_escrow_desktop/process_protection.h"
#include "zel_market_escrow_lab/crypto.h"

namespace zel {
namespace {

using RegisterBlock = HRESULT(WINAPI*)(const void* address, DWORD size);
using UnregisterBlock = HRESULT(WINAPI*)(const void* address);

std::atomic<RegisterBlock> registerBlock{nullptr};
std::atomic<UnregisterBlock> unregisterBlock{nullptr};

template <class Function>
Function lookUp(HMODULE module, const char* name) {
  // Through void(*)(), the one function type a cast may pass through without a warning.
  return reinterpret_cast<Function>(
      reinterpret_cast<void (*)()>(::GetProcAddress(module, name)));
}

void excludeBlock(const void* data, std::size_t size) noexcept {
  // Best effort: a full registration table (512 entries) leaves the block in a report, which
  // the crash filter and the error mode already keep from being written.
  if (size <= MAXDWORD) registerBlock.load()(data, static_cast<DWORD>(size));
}

void includeBlockAgain(const void* data) noexcept {
  unregisterBlock.load()(data);
}

}  // namespace

bool excludeSecretMemoryFromReports(void* module) noexcept {
  if (module == nullptr) return false;
  const auto add = lookUp<RegisterBlock>(static_cast<HMODULE>(module),
                                         "WerRegisterExcludedMemoryBlock");
  const auto remove = lookUp<UnregisterBlock>(static_cast<HMODULE>(module),
                                              "WerUnregisterExcludedMemoryBlock");
  if (add == nullptr || remove == nullptr) return false;
  registerBlock.store(add);
  unregisterBlock.store(remove);
  observeSecretMemory({&excludeBlock, &includeBlockAgain});
  return true;
}

bool refuseCrashDumps() noexcept {
  // No fault dialog that would offer to send a dump.
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
  return excludeSecretMemoryFromReports(::GetModuleHandleW(L"kernel32.dll"));
}

}  // namespace zel
