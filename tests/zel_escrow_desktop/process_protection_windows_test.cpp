// Guarded secret memory is kept out of Windows Error Reporting dumps where the system can.
#include <gtest/gtest.h>
#include <windows.h>

#include <map>

#include "zel_escrow_desktop/process_protection.h"
#include "zel_market_escrow_lab/crypto.h"

namespace {

std::map<const void*, DWORD> excluded;
int unknownRemovals = 0;

}  // namespace

// Stand-ins for kernel32's registration functions, exported by this test program so that the
// protection finds them with the same lookup it uses on kernel32.
extern "C" __declspec(dllexport) HRESULT WINAPI WerRegisterExcludedMemoryBlock(const void* address,
                                                                              DWORD size) {
  excluded.emplace(address, size);
  return S_OK;
}

extern "C" __declspec(dllexport) HRESULT WINAPI WerUnregisterExcludedMemoryBlock(
    const void* address) {
  if (excluded.erase(address) == 0) ++unknownRemovals;
  return S_OK;
}

namespace zel {
namespace {

TEST(SecretMemoryExclusion, EverySecretIsRegisteredWhileItLives) {
  excluded.clear();
  unknownRemovals = 0;
  ASSERT_TRUE(excludeSecretMemoryFromReports(::GetModuleHandleW(nullptr)));
  {
    const SecretBytes key(32);
    const SecretBytes passphrase(asBytes("correct horse"));
    EXPECT_EQ(excluded, (std::map<const void*, DWORD>{{key.data(), 32}, {passphrase.data(), 13}}));
  }
  EXPECT_TRUE(excluded.empty());
  EXPECT_EQ(unknownRemovals, 0);
  observeSecretMemory({});
}

TEST(SecretMemoryExclusion, AModuleWithoutTheFunctionsChangesNothing) {
  excluded.clear();
  // ntdll exports neither registration function.
  EXPECT_FALSE(excludeSecretMemoryFromReports(::GetModuleHandleW(L"ntdll.dll")));
  EXPECT_FALSE(excludeSecretMemoryFromReports(nullptr));
  { const SecretBytes key(32); }
  EXPECT_TRUE(excluded.empty());
}

}  // namespace
}  // namespace zel
