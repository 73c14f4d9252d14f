#pragma once
// Keeps an unlocked signer's memory out of crash reports: no fault dialog, and a crash ends
// the process before Windows Error Reporting can write a dump of it.
namespace zel::shell {

void protectProcess();

}  // namespace zel::shell
