// Windows data protection: DPAPI bound to the logged-on user, never prompting, without
// application entropy. Every native buffer is zeroed and released on every path.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// windows.h first: dpapi.h relies on its types.
#include <dpapi.h>

#include <cstring>
#include <limits>
#include <string>

#include "zel_escrow_desktop/data_protection.h"
#include "zel_market_escrow_lab/failures.h"

#if defined(_MSC_VER)
#pragma comment(lib, "crypt32.lib")
#endif

namespace zel {
namespace {

[[noreturn]] void unavailable() {
  throw StateFailure(std::string(kProtectionUnavailable));
}

// Owns the blobs handed to DPAPI for one call: the input copy we allocate and the output the
// system allocates with LocalAlloc.
class NativeBlobs {
 public:
  explicit NativeBlobs(ByteView data) {
    if (data.size() > std::numeric_limits<DWORD>::max()) unavailable();
    // One byte at least, so an empty input still has a valid buffer to point at.
    input_.pbData = static_cast<BYTE*>(::LocalAlloc(LMEM_FIXED, data.empty() ? 1 : data.size()));
    if (input_.pbData == nullptr) unavailable();
    input_.cbData = static_cast<DWORD>(data.size());
    if (!data.empty()) std::memcpy(input_.pbData, data.data(), data.size());
  }
  ~NativeBlobs() {
    ::SecureZeroMemory(input_.pbData, input_.cbData == 0 ? 1 : input_.cbData);
    ::LocalFree(input_.pbData);
    if (output_.pbData != nullptr) {
      ::SecureZeroMemory(output_.pbData, output_.cbData);
      ::LocalFree(output_.pbData);
    }
  }
  NativeBlobs(const NativeBlobs&) = delete;
  NativeBlobs& operator=(const NativeBlobs&) = delete;

  DATA_BLOB* input() noexcept { return &input_; }
  DATA_BLOB* output() noexcept { return &output_; }

 private:
  DATA_BLOB input_{};
  DATA_BLOB output_{};
};

class UserProtection final : public DataProtection {
 public:
  SecretBytes protect(ByteView data, ProtectDirection direction) const override {
    NativeBlobs blobs(data);
    BOOL done = FALSE;
    if (direction == ProtectDirection::seal) {
      done = ::CryptProtectData(blobs.input(), nullptr, nullptr, nullptr, nullptr,
                                CRYPTPROTECT_UI_FORBIDDEN, blobs.output());
    } else {
      done = ::CryptUnprotectData(blobs.input(), nullptr, nullptr, nullptr, nullptr,
                                  CRYPTPROTECT_UI_FORBIDDEN, blobs.output());
    }
    const DATA_BLOB& out = *blobs.output();
    if (done == FALSE || out.pbData == nullptr || out.cbData > kProtectedOutputMax) unavailable();
    return SecretBytes(ByteView(out.pbData, out.cbData));
  }
};

}  // namespace

std::shared_ptr<const DataProtection> userDataProtection() {
  return std::make_shared<UserProtection>();
}

}  // namespace zel
