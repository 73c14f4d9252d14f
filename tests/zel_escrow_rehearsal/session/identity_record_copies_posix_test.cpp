// No copy of the stored identity record, as stored or written out again in canonical order,
// outlives the session operation that read it, and no copy of a new backup outlives a refused
// create.
//
// The instrument: this program replaces the global operator new and delete (the dynamic linker
// binds every library of the process to them). Each block carries a header with its size and its
// place in a list of live blocks, so the test counts blocks that still held the watched record
// text when they were freed (that text stays in freed memory until the block is reused) and
// blocks that still hold it once the operation is over. Wiping storage (SecretBytes and what is
// built on it) comes from libsodium's allocator and is outside the count by design.
// Not seen: buffers from malloc itself (Qt's containers), the stack, and copies that are neither
// the byte-for-byte record nor its canonical text, such as parsed members.
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <QThreadPool>
#include <atomic>
#include <cstdlib>
#include <functional>
#include <new>

#include "support/fault_key_store.h"
#include "support/run_task.h"
#include "support/test_settings.h"
#include "zel_escrow_desktop/desktop_key_store.h"
#include "zel_escrow_rehearsal/session/production_identity_session.h"
#include "zel_market_escrow_lab/failures.h"

namespace {

struct alignas(std::max_align_t) Block {
  Block* previous;
  Block* next;
  std::size_t size;
};

constinit Block live{&live, &live, 0};
constinit std::atomic_flag listBusy;
// The watched text lives here, never in a counted block.
constinit char watched[8192];
constinit std::atomic<std::size_t> watchedSize{0};
constinit std::atomic<bool> counting{false};
constinit std::atomic<long> freedHolding{0};

class ListTurn {
 public:
  ListTurn() {
    while (listBusy.test_and_set(std::memory_order_acquire)) {
    }
  }
  ~ListTurn() { listBusy.clear(std::memory_order_release); }
  ListTurn(const ListTurn&) = delete;
  ListTurn& operator=(const ListTurn&) = delete;
};

// A plain loop: blocks are read as they are, without the sanitizer's interceptors.
__attribute__((no_sanitize_address)) bool holdsWatched(const Block* block) {
  const std::size_t length = watchedSize.load();
  const auto* bytes = reinterpret_cast<const char*>(block + 1);
  if (length == 0 || block->size < length) return false;
  for (std::size_t at = 0; at + length <= block->size; ++at) {
    std::size_t same = 0;
    while (same < length && bytes[at + same] == watched[same]) ++same;
    if (same == length) return true;
  }
  return false;
}

long liveHolding() {
  const ListTurn turn;
  long count = 0;
  for (const Block* block = live.next; block != &live; block = block->next) {
    count += holdsWatched(block) ? 1 : 0;
  }
  return count;
}

}  // namespace

void* operator new(std::size_t size) {
  auto* block = static_cast<Block*>(std::malloc(sizeof(Block) + size));
  if (block == nullptr) throw std::bad_alloc();
  block->size = size;
  const ListTurn turn;
  block->previous = &live;
  block->next = live.next;
  live.next->previous = block;
  live.next = block;
  return block + 1;
}

void operator delete(void* data) noexcept {
  if (data == nullptr) return;
  auto* block = static_cast<Block*>(data) - 1;
  {
    const ListTurn turn;
    block->previous->next = block->next;
    block->next->previous = block->previous;
  }
  if (counting.load() && holdsWatched(block)) ++freedHolding;
  std::free(block);
}

void operator delete(void* data, std::size_t) noexcept {
  ::operator delete(data);
}
void* operator new[](std::size_t size) {
  return ::operator new(size);
}
void operator delete[](void* data) noexcept {
  ::operator delete(data);
}
void operator delete[](void* data, std::size_t) noexcept {
  ::operator delete(data);
}

namespace zel {
namespace {

namespace fs = std::filesystem;

const std::string kPassphrase = "record copies passphrase";

void watch(std::string_view text) {
  ASSERT_LE(text.size(), sizeof(watched));
  std::copy(text.begin(), text.end(), watched);
  watchedSize = text.size();
}

std::string watchedCopy() {
  return std::string(watched, watchedSize.load());
}

// Copies of the watched text that `work` left behind: blocks it freed while they held the text,
// and blocks holding it once every worker is idle.
long copiesLeftBy(const std::function<void()>& work) {
  freedHolding = 0;
  counting = true;
  work();
  QThreadPool::globalInstance()->waitForDone();
  const long left = freedHolding + liveHolding();
  counting = false;
  return left;
}

class RecordCopiesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string backup = ProductionIdentity::generate(settings).backup(kPassphrase);
    // Its members in canonical order: the text the recovery check hashes.
    std::string canonical = canonicalText(parseJson(backup));
    ASSERT_NE(canonical, backup);
    canonicalRecord = SecretText(canonical);
    record = SecretText::copyOf(backup);
    watch(backup);
    DesktopKeyStore store(saved, protection);
    store.writeBlocking(ProductionIdentitySession(store, settings).identityNamespace(), backup);
    wipeString(backup);
  }

  const BuildSettings settings = test::testSettings();
  QTemporaryDir temp;
  const fs::path root = temp.path().toStdString();
  const fs::path saved = root / "saved";
  const std::shared_ptr<const DataProtection> protection = keyFileDataProtection(root / "key");
  SecretText record;
  SecretText canonicalRecord;
};

TEST_F(RecordCopiesTest, NoOperationLeavesACopyOfTheRecordInMemory) {
  // The count itself: a copy freed as it is and one still held are seen, a wiped one is not.
  ASSERT_EQ(copiesLeftBy([] { const std::string copy = watchedCopy(); }), 1);
  ASSERT_EQ(copiesLeftBy([] {
              std::string copy = watchedCopy();
              wipeString(copy);
            }),
            0);
  std::string kept;
  ASSERT_EQ(copiesLeftBy([&] { kept = watchedCopy(); }), 1);
  wipeString(kept);

  using Act = std::function<QCoro::Task<void>(ProductionIdentitySession&)>;
  struct Case {
    const char* label;
    bool empty;
    Act act;
    bool verified;
  };
  const Act unlock = [](ProductionIdentitySession& s) { return s.unlock(kPassphrase); };
  const std::vector<Case> cases = {
      {"open", false, nullptr, false},
      {"unlock", false, unlock, false},
      {"verify the pasted backup", false,
       [this](ProductionIdentitySession& s) {
         return s.verifyRecovery(std::string(record.view()), kPassphrase);
       },
       true},
      {"unlock with the recovery remembered", false, unlock, true},
      {"restore into empty storage", true,
       [this](ProductionIdentitySession& s) {
         return s.restoreEmpty(std::string(record.view()), kPassphrase);
       },
       true},
  };
  const std::pair<const char*, const SecretText*> forms[] = {
      {"the record as stored", &record},
      {"the record in canonical form", &canonicalRecord},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    for (const auto& [form, text] : forms) {
      SCOPED_TRACE(form);
      watch(text->view());
      if (c.empty) fs::remove_all(root / "empty");
      const long left = copiesLeftBy([&] {
        DesktopKeyStore store(c.empty ? root / "empty" : saved, protection);
        ProductionIdentitySession session(store, settings);
        runTask(session.open());
        if (c.act) runTask(c.act(session));
        EXPECT_EQ(session.unlocked(), c.act != nullptr);
        EXPECT_EQ(session.recoveryVerified(), c.verified);
        session.lock();
      });
      EXPECT_EQ(left, 0);
    }
  }
}

// A store that watches the text of each save, the new backup of a create, in wiping storage
// only, then fails the save, loses it or keeps it. A kept record is read back after `onReadBack`.
class WatchingStore final : public KeyStore {
 public:
  enum class Save { fails, lost, kept };
  explicit WatchingStore(Save save) : save_(save) {}

  QCoro::Task<std::optional<SecretText>> read(std::string) override {
    if (!kept_) co_return std::nullopt;
    if (onReadBack) onReadBack();
    co_return kept_->copy();
  }
  QCoro::Task<void> write(std::string, std::string text) override {
    watch(text);
    SecretText saved(text);
    if (save_ == Save::fails) throw StateFailure("disk full");
    if (save_ == Save::kept) kept_ = std::move(saved);
    co_return;
  }

  std::function<void()> onReadBack;

 private:
  const Save save_;
  std::optional<SecretText> kept_;
};

TEST_F(RecordCopiesTest, ARefusedCreateLeavesNoCopyOfTheNewBackupInMemory) {
  const struct {
    const char* label;
    WatchingStore::Save save;
    bool lockOnReadBack;
    std::string failure;
  } cases[] = {
      {"the save fails", WatchingStore::Save::fails, false,
       IdentityFailure(IdentityProblem::write).what()},
      {"the save is lost", WatchingStore::Save::lost, false,
       IdentityFailure(IdentityProblem::verifyWrite).what()},
      {"locked while the save is read back", WatchingStore::Save::kept, true,
       std::string(kCancelledByLocking)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    watch({});
    const long left = copiesLeftBy([&] {
      WatchingStore store(c.save);
      ProductionIdentitySession session(store, settings);
      if (c.lockOnReadBack) store.onReadBack = [&session] { session.lock(); };
      runTask(session.open());
      try {
        runTask(session.create(kPassphrase));
        ADD_FAILURE() << "created";
      } catch (const std::exception& failure) {
        EXPECT_EQ(failure.what(), c.failure);
      }
    });
    EXPECT_GT(watchedSize.load(), 0u) << "the store saw the backup";
    EXPECT_EQ(left, 0);
  }
}

}  // namespace
}  // namespace zel
