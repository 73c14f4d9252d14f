/*
 * Compares the signed record of a local backup check with texts put together independently of the
 * code under test. The helpers build the expected record from the inside out: namespace and backup
 * hash go into the body, and the body goes into the record next to a fixed signature.
 * recoveryCheckRecord must reproduce those bytes, and isRecoveryCheckOf must recognise the same
 * record and answer false for altered ones.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/test_settings.h"
#include "zel_escrow_rehearsal/documents/production_recovery_check.h"

namespace zel {
namespace {

// The identity with the given small secret (1 gives the generator point), drawn through the
// random source seam.
ProductionIdentity identityOf(std::uint8_t secret, const std::string& role = "buyer") {
  BuildSettings settings = test::testSettings();
  settings.role = role;
  // Each draw returns the same 32 bytes, with secret as the lowest byte of the number. It must not
  // be 0: generate draws again on zero, and this source would hand out zero each time.
  Bytes bytes(32, 0);
  bytes.back() = secret;
  return ProductionIdentity::generate(settings, [&](std::size_t) { return SecretBytes(bytes); });
}

// The record constants below are built from these keys during static initialisation, which runs in
// order of definition, so the keys must stay above them.
const std::string kKey1 = "0279be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798";
const std::string kKey2 = "02c6047f9441ed7d6d3045406e95c07cd85c778e4b8cef3ca7abac09b95c709ee5";

// The identity namespace: the canonical text of {role, origin, chain} hashed.
std::string namespaceOf(const std::string& role) {
  // Spelled out with the members sorted at both levels, so the expected hash does not depend on
  // the canonical writer. The origin has to equal the one in the test settings.
  const std::string scope =
      R"({"chain":{"checkpointHash":"0000000000000050c1e5f69672f459293be14f46e5a494e7a8c8541396f18eeb",)"
      R"("checkpointHeight":961640,)"
      R"("genesis":"000000000019d6689c085ae165831e934ff763ae46a2a6c172b3f1b60a8ce26f",)"
      R"("network":"main"},"origin":"https://market.zel.example","role":")" +
      role + "\"}";
  return "zel_production_identity_v1_" + hexEncode(sha256(asBytes(scope)));
}

// A backup as written, and the same JSON value as an editor might leave it.
const std::string kBackup =
    R"({"schema":"zel-production-recovery-v1","role":"buyer","origin":"https://market.zel.example",)"
    R"("kdf":{"name":"scrypt","n":32768,"salt":"AAECAwQFBgcICQoLDA0ODw=="}})";
const std::string kBackupEdited = R"(
{
  "kdf": { "salt": "AAECAwQFBgcICQoLDA0ODw==", "n": 32768, "name": "scrypt" },
  "origin": "https://market.zel.example", "role": "buyer",
  "schema": "zel-production-recovery-v1"
}
)";
// Hash of the backup's canonical text: members sorted, no whitespace.
std::string backupHash() {
  const std::string canonical =
      R"({"kdf":{"n":32768,"name":"scrypt","salt":"AAECAwQFBgcICQoLDA0ODw=="},)"
      R"("origin":"https://market.zel.example","role":"buyer","schema":"zel-production-recovery-v1"})";
  return hexEncode(sha256(asBytes(canonical)));
}

std::string body(const std::string& ns, const std::string& publicKey) {
  // This is the member order of the written record, not the sorted one; the reordered row further
  // down shows that recognition does not depend on it.
  return R"({"schema":"zel-local-recovery-check-v1",)"
         R"("purpose":"remember-local-backup-check-not-payment","namespace":")" +
         ns + R"(","publicKey":")" + publicKey + R"(","backupHash":")" + backupHash() + "\"}";
}

std::string record(const std::string& body, const std::string& signature) {
  return R"({"body":)" + body + R"(,"signature":")" + signature + "\"}";
}

// Signatures computed apart from this code base: deterministic ECDSA (RFC 6979, HMAC-SHA256)
// over the 32 bytes of the body's digest, S in the lower half, DER, standard base64. For these
// inputs r fits 32 bytes at the first attempt.
const std::string kBuyerKey1Record = record(body(namespaceOf("buyer"), kKey1),
                                            "MEQCIH7b+5jw99K1eN/hz3zosFy/TYfyTp57ZxCUnJbZS6XGAiAG/"
                                            "5zudfzv0ca2Uh5RM5P8hqloaV25jdvlO7UdKHoJ8A==");
const std::string kBuyerKey2Record = record(body(namespaceOf("buyer"), kKey2),
                                            "MEQCIC5zMUZ7i1Mu0yzBmgm0R7jPw2Z0Zf6c8WkjT4FLwHV7AiBd4r"
                                            "beNALJK4N29g6UHy+7W9XnDd45B0UdNwph7aNSUA==");
const std::string kSellerKey1Record = record(body(namespaceOf("seller"), kKey1),
                                             "MEQCIEy6/yw8yupx6nuywRaI5MFiwmetqSyGlh1fHdpCi2S/"
                                             "AiBcFicwqXZEdV+EUkTru5w4i3/pELoPaspPpLityB/pQw==");

TEST(RecoveryCheckRecord, IsTheSignedBodyOfTheBackupInTheIdentitysNamespace) {
  struct Case {
    const char* name;
    std::uint8_t secret;
    std::string role;
    std::string backup;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"buyer, key 1", 1, "buyer", kBackup, kBuyerKey1Record},
      {"the same backup reformatted", 1, "buyer", kBackupEdited, kBuyerKey1Record},
      {"buyer, key 2", 2, "buyer", kBackup, kBuyerKey2Record},
      {"seller build, key 1", 1, "seller", kBackup, kSellerKey1Record},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ProductionIdentity identity = identityOf(c.secret, c.role);
    // Whole texts can be compared because the signature is deterministic. The reformatted backup
    // must give the very same bytes, while another key or role changes them.
    EXPECT_EQ(recoveryCheckRecord(c.backup, identity), c.expected);
  }
  EXPECT_EQ(identityNamespaceFor("seller", "https://market.zel.example"), namespaceOf("seller"));
}

TEST(RecoveryCheckRecord, RefusesABackupThatIsNotJson) {
  const ProductionIdentity identity = identityOf(1);
  const std::vector<std::string> texts = {"", "   ", "{", kBackup.substr(0, kBackup.size() - 1)};
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    EXPECT_THROW(recoveryCheckRecord(text, identity), Json::parse_error);
  }
}

// Each row is a stored record, checked against kBackup and the buyer identity of key 1.
TEST(RecoveryCheckRecord, OnlyTheGenuineRecordOfThisBackupAndIdentityIsRecognised) {
  const ProductionIdentity identity = identityOf(1);
  const std::string genuine = kBuyerKey1Record;
  const std::string signature = parseJson(genuine)["signature"].get<std::string>();
  const auto padded = [&](std::size_t length) {
    // Spaces after the opening brace leave the JSON value unchanged, so the 2048 and 2049 rows
    // differ in length alone. length must be at least genuine.size(), or the unsigned subtraction
    // wraps to a huge count.
    return "{" + std::string(length - genuine.size(), ' ') + genuine.substr(1);
  };
  std::string otherSchema = body(namespaceOf("buyer"), kKey1);
  // The first "-v1" is the end of the schema value; the namespace is written with underscores and
  // does not match.
  otherSchema.replace(otherSchema.find("-v1"), 3, "-v2");
  Json reordered = Json::object();
  reordered["signature"] = signature;
  reordered["body"] = sortedJson(parseJson(body(namespaceOf("buyer"), kKey1)));
  struct Case {
    const char* name;
    std::string record;
    bool recognised;
  };
  // The records of key 2 and of the seller build carry valid signatures over their own bodies, so
  // checking the signature alone would accept them; key and namespace must also be those of this
  // identity. The extra member sits outside the body, which is all the signature covers, so the
  // member set needs its own check.
  const std::vector<Case> cases = {
      {"genuine", genuine, true},
      {"members in another order", reordered.dump(2), true},
      {"2048 characters", padded(2048), true},
      {"2049 characters", padded(2049), false},
      {"signed by another key", kBuyerKey2Record, false},
      {"another build's namespace", kSellerKey1Record, false},
      {"body edited", record(otherSchema, signature), false},
      {"extra member", genuine.substr(0, genuine.size() - 1) + R"(,"note":1})", false},
      {"signature missing", R"({"body":)" + body(namespaceOf("buyer"), kKey1) + "}", false},
      {"signature not base64", record(body(namespaceOf("buyer"), kKey1), "MEQC!"), false},
      {"signature a number",
       R"({"body":)" + body(namespaceOf("buyer"), kKey1) + R"(,"signature":1})", false},
      {"not JSON", genuine.substr(1), false},
      {"an array", "[" + genuine + "]", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(isRecoveryCheckOf(c.record, kBackup, identity), c.recognised);
  }
  // The backup is compared by value: the edited text is the same backup, another one is not.
  EXPECT_TRUE(isRecoveryCheckOf(genuine, kBackupEdited, identity));
  const std::string otherBackup = R"({"schema":"zel-production-recovery-v1"})";
  EXPECT_FALSE(isRecoveryCheckOf(genuine, otherBackup, identity));
  // A backup that is not JSON gives false here, whereas recoveryCheckRecord lets the parse error
  // out to its caller.
  EXPECT_FALSE(isRecoveryCheckOf(genuine, "not a backup", identity));
}

}  // namespace
}  // namespace zel
