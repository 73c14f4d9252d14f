#pragma once
// Storage of small write-once text records, behind an interface so the session can be tested
// against injected faults.
#include <QCoro/QCoroTask>
#include <optional>
#include <string>

#include "zel_market_escrow_lab/crypto.h"

namespace zel {

class KeyStore {
 public:
  virtual ~KeyStore() = default;
  // The record text, or nothing when no record exists. Completes later. Records hold secrets
  // (the encrypted backup), so the text comes in wiping storage.
  virtual QCoro::Task<std::optional<SecretText>> read(std::string storageNamespace) = 0;
  // Completes once the record is durably saved, or was already saved with identical text.
  virtual QCoro::Task<void> write(std::string storageNamespace, std::string text) = 0;
};

}  // namespace zel
