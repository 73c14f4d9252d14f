/*
 * Exercises the sealed backup of an identity: writing it, restoring it, and the refusals in
 * between. Many tests take a parsed copy of one shared backup, change it and hand the text to
 * checkRecovery or restore. A refused backup or passphrase arrives as IdentityFailure, which
 * problemOf turns into a value that tables can compare, while bad build settings arrive as
 * FormatFailure. Where the backup must match byte for byte, a scripted random source takes the
 * place of the real one.
 */
#include "zel_escrow_rehearsal/documents/production_identity.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <vector>

#include "support/identity_fixture.h"
#include "support/test_settings.h"
#include "zel_escrow_rehearsal/documents/production_contract.h"

namespace zel {
namespace {

const std::string kPassphrase = "correct horse battery staple";

// One identity and backup for the whole suite: every derivation costs tens of milliseconds.
struct Fixture {
  // Members are initialised in the order of their declaration, so settings must stay above
  // identity, and identity above backup.
  BuildSettings settings = test::testSettings();
  ProductionIdentity identity = ProductionIdentity::generate(settings);
  std::string backup = identity.backup(kPassphrase);
};

const Fixture& fixture() {
  // Built on the first call and kept until the program ends; if construction throws, the next call
  // tries again.
  static const Fixture instance;
  return instance;
}

Json backupObject() {
  // Parses anew on each call, so a test may edit its copy without touching the shared backup.
  return parseJson(fixture().backup);
}

IdentityProblem problemOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const IdentityFailure& failure) {
    return failure.problem();
  }
  ADD_FAILURE() << "no IdentityFailure";
  // This value only satisfies the return type. No caller expects verifyWrite, so a missing
  // exception also fails the caller's own comparison.
  return IdentityProblem::verifyWrite;
}

TEST(ProductionIdentity, BackupRestoresToTheSameKeyInTableOrder) {
  const Fixture& f = fixture();
  const Json object = backupObject();
  std::vector<std::string> names;
  for (const auto& [name, value] : object.items()) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"schema", "purpose", "chainProfile", "role", "origin",
                                             "publicKey", "kdf", "cipher", "nonce", "sealed"}));
  EXPECT_EQ(compactText(object), f.backup);
  EXPECT_EQ(object["kdf"].dump(), R"({"name":"scrypt","n":32768,"r":8,"p":1,"salt":")" +
                                      object["kdf"]["salt"].get<std::string>() + "\"}");
  EXPECT_EQ(object["publicKey"], f.identity.publicKey());

  const ProductionIdentity restored =
      ProductionIdentity::restore(f.backup, kPassphrase, f.settings);
  EXPECT_EQ(restored.publicKey(), f.identity.publicKey());
  EXPECT_EQ(restored.role(), "buyer");
  EXPECT_EQ(restored.origin(), f.settings.marketOrigin);
}

// Hands out the given byte strings in order, one per draw, and records the sizes asked for.
struct FixedRandom {
  std::vector<Bytes> draws;
  std::vector<std::size_t> asked;
  // The returned function points to this object, which must outlive it. The position is kept in
  // asked and not in the function, so a second source continues where the first stopped: after
  // three draws by generate, backup starts at draws[3], the salt.
  ProductionIdentity::RandomSource source() {
    return [this](std::size_t count) {
      asked.push_back(count);
      if (asked.size() > draws.size()) throw std::logic_error("no fixed bytes left");
      return SecretBytes(draws[asked.size() - 1]);
    };
  }
};

Bytes filled(std::size_t count, std::uint8_t first) {
  Bytes bytes(count);
  // The sum is cut to eight bits: starting from 0xc3, byte 8 is 195 + 56 = 251 and byte 9 is 195 +
  // 63 = 258, stored as 2. The odd step keeps the first 256 bytes distinct, so a shifted byte
  // shows.
  for (std::size_t i = 0; i < count; ++i) bytes[i] = static_cast<std::uint8_t>(first + 7 * i);
  return bytes;
}

TEST(ProductionIdentity, BackupFromFixedBytesIsTheFormatByteForByte) {
  const BuildSettings settings = test::testSettings();
  const Bytes keyBytes = filled(32, 0x11);
  const Bytes salt = filled(16, 0x5a);
  const Bytes nonce = filled(12, 0xc3);
  // Zero and n are out of range and drawn again; the third draw is the key.
  FixedRandom random{
      {Bytes(32, 0x00), Bytes(kCurveOrder.begin(), kCurveOrder.end()), keyBytes, salt, nonce}, {}};
  const ProductionIdentity identity = ProductionIdentity::generate(settings, random.source());
  const std::string written = identity.backup(kPassphrase, random.source());
  // Three draws of 32 for the key, then 16 for the salt and 12 for the nonce. An extra or
  // reordered draw would hand the wrong bytes to the next step.
  EXPECT_EQ(random.asked, (std::vector<std::size_t>{32, 32, 32, 16, 12}));

  const auto key = PrivateKey::fromBytes(keyBytes);
  ASSERT_TRUE(key.has_value());
  EXPECT_EQ(identity.publicKey(), key->publicKey().hex());
  EXPECT_EQ(written, test::backupOf(*key, kPassphrase, settings, salt, nonce));
  EXPECT_EQ(ProductionIdentity::restore(written, kPassphrase, settings).publicKey(),
            identity.publicKey());
}

TEST(ProductionIdentity, ReorderedAndPrettyPrintedBackupsRestore) {
  const Fixture& f = fixture();
  Json reversed = Json::object();
  const Json object = backupObject();
  for (auto it = object.rbegin(); it != object.rend(); ++it) reversed[it.key()] = it.value();
  for (const std::string& text : {reversed.dump(), object.dump(4), "\n " + reversed.dump(2)}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(ProductionIdentity::restore(text, kPassphrase, f.settings).publicKey(),
              f.identity.publicKey());
  }
}

TEST(ProductionIdentity, TwoBackupsOfOneIdentityDifferAndBothRestore) {
  const Fixture& f = fixture();
  const std::string second = f.identity.backup(kPassphrase);
  EXPECT_NE(second, f.backup);
  EXPECT_NE(parseJson(second)["kdf"]["salt"], backupObject()["kdf"]["salt"]);
  EXPECT_NE(parseJson(second)["nonce"], backupObject()["nonce"]);
  EXPECT_EQ(ProductionIdentity::restore(second, kPassphrase, f.settings).publicKey(),
            f.identity.publicKey());
}

TEST(ProductionIdentity, PassphraseLengthIsCountedInUtf8Bytes) {
  const Fixture& f = fixture();
  struct Case {
    std::string passphrase;
    bool accepted;
  };
  // Both limits are tested from each side: 15 and 1025 bytes fail, 16 and 1024 pass. The accented
  // row has 8 characters but 16 bytes, so a count of characters would refuse it.
  const Case cases[] = {
      {std::string(15, 'a'), false},
      {std::string(16, 'a'), true},
      {std::string(1024, 'a'), true},
      {std::string(1025, 'a'), false},
      {"\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9", true},  // 8 x é
      {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.passphrase.size());
    if (c.accepted) {
      // None of these passphrases sealed the backup, so passing here shows that checkRecovery does
      // not try to decrypt.
      EXPECT_NO_THROW(ProductionIdentity::checkRecovery(f.backup, c.passphrase, f.settings));
      EXPECT_NO_THROW(ProductionIdentity::_password(c.passphrase));
    } else {
      // The passphrase rule comes first, whatever the backup is.
      EXPECT_EQ(
          problemOf([&] { ProductionIdentity::checkRecovery("[", c.passphrase, f.settings); }),
          IdentityProblem::passphrase);
      EXPECT_EQ(problemOf([&] { f.identity.backup(c.passphrase); }), IdentityProblem::passphrase);
    }
  }
}

// Each row changes one thing of a valid backup and names the problem the pre-check reports.
TEST(ProductionIdentity, PreCheckReportsTheFirstProblemInOrder) {
  const Fixture& f = fixture();
  // Each edit starts from a fresh copy, so changes do not add up across rows. The dump keeps
  // number types: 32768.0 is written with its point, comes back as a float and is refused although
  // it equals 32768.
  const auto edited = [](const std::function<void(Json&)>& edit) {
    Json object = backupObject();
    edit(object);
    return object.dump();
  };
  const std::string salt = backupObject()["kdf"]["salt"];
  std::string urlSafe = salt;
  for (char& c : urlSafe) c = c == '+' ? '-' : c == '/' ? '_' : c;
  // A schema-only object of the given length in UTF-16 units, padded with two-byte characters
  // so that its UTF-8 form is nearly twice as long.
  const auto twoBytePadded = [](std::size_t units) {
    // Head and tail are ASCII, 46 and 2 bytes, one unit each. For 4096 units the loop adds 4048
    // two-byte characters, 8144 bytes in all, so a limit counted in bytes would refuse a text that
    // the unit limit admits.
    const std::string head = R"({"schema":"zel-production-recovery-v1","pad":")", tail = "\"}";
    std::string text = head;
    for (std::size_t n = head.size() + tail.size(); n < units; ++n) text += "\xc3\xa9";
    return text + tail;
  };
  struct Case {
    const char* name;
    std::string text;
    IdentityProblem problem;
  };
  // The expected order is length and JSON syntax, then schema, role, origin and the remaining
  // format. The 4096-unit row reaches role although it lacks other members too, because role is
  // looked at before the member set. The row of spaces ending in {} is valid JSON, so without the
  // length limit it would give format instead.
  const Case cases[] = {
      {"only spaces", "    ", IdentityProblem::backup},
      {"empty", "", IdentityProblem::backup},
      {"4097 characters", std::string(4097, ' ') + "{}", IdentityProblem::backup},
      {"4096 characters in more bytes", twoBytePadded(4096), IdentityProblem::role},
      {"4097 characters in more bytes", twoBytePadded(4097), IdentityProblem::backup},
      {"not json", "zel-production-recovery-v1", IdentityProblem::backup},
      {"truncated", f.backup.substr(0, f.backup.size() / 2), IdentityProblem::backup},
      {"invalid utf-8", "{\"schema\":\"\xff\"}", IdentityProblem::backup},
      {"array", "[" + f.backup + "]", IdentityProblem::format},
      {"nested arrays", std::string(400, '[') + std::string(400, ']'), IdentityProblem::format},
      // The reader refuses nesting beyond its depth bound as text that is not JSON.
      {"deeply nested", std::string(2000, '[') + std::string(2000, ']'), IdentityProblem::backup},
      {"wrong schema and role", edited([](Json& o) {
         o["schema"] = "zel-production-recovery-v2";
         o["role"] = "seller";
       }),
       IdentityProblem::format},
      {"seller role", edited([](Json& o) { o["role"] = "seller"; }), IdentityProblem::role},
      {"missing role", edited([](Json& o) { o.erase("role"); }), IdentityProblem::role},
      {"other origin", edited([](Json& o) { o["origin"] = "https://other.example"; }),
       IdentityProblem::origin},
      {"missing origin", edited([](Json& o) { o.erase("origin"); }), IdentityProblem::origin},
      {"eleventh member", edited([](Json& o) { o["note"] = "x"; }), IdentityProblem::format},
      {"missing sealed", edited([](Json& o) { o.erase("sealed"); }), IdentityProblem::format},
      {"n 16384", edited([](Json& o) { o["kdf"]["n"] = 16384; }), IdentityProblem::format},
      {"n as float", edited([](Json& o) { o["kdf"]["n"] = 32768.0; }), IdentityProblem::format},
      {"salt of 15 bytes", edited([](Json& o) { o["kdf"]["salt"] = base64Encode(Bytes(15, 7)); }),
       IdentityProblem::format},
      {"unpadded salt", edited([&](Json& o) { o["kdf"]["salt"] = salt.substr(0, salt.find('=')); }),
       IdentityProblem::format},
      {"url-safe salt", edited([&](Json& o) {
         // The salt is random and may contain neither '+' nor '/'. Its first two characters are
         // then overwritten, so the row holds URL-safe characters in every run.
         o["kdf"]["salt"] = urlSafe != salt ? urlSafe : "-_" + salt.substr(2);
       }),
       IdentityProblem::format},
      {"cipher", edited([](Json& o) { o["cipher"] = "aes-128-gcm"; }), IdentityProblem::format},
      {"off-curve key", edited([](Json& o) { o["publicKey"] = "02" + std::string(64, 'f'); }),
       IdentityProblem::format},
      {"chain profile", edited([](Json& o) { o["chainProfile"]["checkpointHeight"] = 961641; }),
       IdentityProblem::format},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(
        problemOf([&] { ProductionIdentity::checkRecovery(c.text, kPassphrase, f.settings); }),
        c.problem);
  }
}

TEST(ProductionIdentity, RestoreRefusesWrongPassphraseAndSwappedKey) {
  const Fixture& f = fixture();
  Json swapped = backupObject();
  // This is another valid key, so the format checks have nothing to refuse. The mismatch with the
  // sealed secret must give decrypt, the same answer as a wrong passphrase.
  swapped["publicKey"] = ProductionIdentity::generate(f.settings).publicKey();
  EXPECT_EQ(
      problemOf([&] { ProductionIdentity::restore(f.backup, kPassphrase + "!", f.settings); }),
      IdentityProblem::decrypt);
  EXPECT_EQ(
      problemOf([&] { ProductionIdentity::restore(swapped.dump(), kPassphrase, f.settings); }),
      IdentityProblem::decrypt);
}

TEST(ProductionIdentity, FailureCarriesItsNameAndSentence) {
  const IdentityFailure failure(IdentityProblem::verifyWrite);
  EXPECT_STREQ(failure.what(), "Identity check: verifyWrite");
  EXPECT_STREQ(IdentityFailure(IdentityProblem::passphrase).message(),
               "Enter the original backup passphrase (16\u20131024 UTF-8 bytes). Switching apps "
               "clears this field.");
}

TEST(ProductionIdentity, BuildSettingCheckRefusesUnknownRoleAndBadOrigin) {
  BuildSettings settings = test::testSettings();
  settings.role = "mediator";
  try {
    ProductionIdentity::generate(settings);
    FAIL();
  } catch (const FormatFailure& failure) {
    EXPECT_STREQ(failure.what(), "Production recovery data is invalid or does not match.");
  }
  // Start again from valid settings, otherwise the unknown role could be what inspect refuses.
  settings = test::testSettings();
  settings.marketOrigin += "/";
  try {
    ProductionIdentity::inspect(fixture().backup, settings);
    FAIL();
  } catch (const FormatFailure& failure) {
    EXPECT_STREQ(failure.what(), "Production contract review mismatch.");
  }
}

}  // namespace
}  // namespace zel
