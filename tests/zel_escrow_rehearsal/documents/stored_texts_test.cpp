// Texts stored or handed over by the build whose reader refused escaped unpaired surrogates: the
// encrypted backup and the recovery check record kept in the key store, a market's contract
// request and the approval the signer gave for it, and a text with every JSON feature the
// reader meets. Each must still read, digest and display exactly as it did then, and the
// documents must still restore, verify and sign the same.
#include <gtest/gtest.h>

#include "support/market_fixture.h"
#include "support/test_settings.h"
#include "zel_escrow_rehearsal/documents/production_contract.h"
#include "zel_escrow_rehearsal/documents/production_recovery_check.h"

namespace zel {
namespace {

// Opens kBackup in the restore test. The two belong together: a new passphrase needs a newly
// sealed backup.
const std::string kPassphrase = "stored before, sixteen+ bytes";
// The same key appears as publicKey in both the backup and the recovery check record, so these
// three constants can only be replaced together.
const std::string kPublicKey = "0336b341ece77e1fc4c270c6cedc987f8f3d217be3ad4922cbc64db8c40a77f737";

// The digest of this text is also the backupHash inside kRecoveryCheckRecord. Altering any value
// here therefore breaks the record as well as the digest expected in the table below, even where
// the backup itself could still be opened.
const std::string kBackup =
    "{\"schema\":\"zel-production-recovery-v1\",\"purpose\":\"production-escrow-identity\","
    "\"chainProfile\":{\"network\":\"main\",\"genesis\":\"000000000019d6689c085ae165831e934"
    "ff763ae46a2a6c172b3f1b60a8ce26f\",\"checkpointHeight\":961640,\"checkpointHash\":\"000"
    "0000000000050c1e5f69672f459293be14f46e5a494e7a8c8541396f18eeb\"},\"role\":\"buyer\",\""
    "origin\":\"https://market.zel.example\",\"publicKey\":\"0336b341ece77e1fc4c270c6cedc98"
    "7f8f3d217be3ad4922cbc64db8c40a77f737\",\"kdf\":{\"name\":\"scrypt\",\"n\":32768,\"r\":"
    "8,\"p\":1,\"salt\":\"YGFiY2RlZmdoaWprbG1ubw==\"},\"cipher\":\"aes-256-gcm\",\"nonce\":"
    "\"cHFyc3R1dnd4eXp7\",\"sealed\":\"IG4KDTkWclg5Df0OEIxkMunyNBi5Ht/nohM8M3lP5t5mZYK7v+UN"
    "Rm5ETnSqCNyx\"}";
// Ties the identity's public key to the digest of one particular backup and carries a signature.
// The restore test both checks this record and builds it again, so its bytes must stay exactly as
// they are.
const std::string kRecoveryCheckRecord =
    "{\"body\":{\"schema\":\"zel-local-recovery-check-v1\",\"purpose\":\"remember-local-bac"
    "kup-check-not-payment\",\"namespace\":\"zel_production_identity_v1_92e151b7b8cbbca5b0d"
    "a7f37db9fe356a069b0dc145dc8f84d748ec2343daec0\",\"publicKey\":\"0336b341ece77e1fc4c270"
    "c6cedc987f8f3d217be3ad4922cbc64db8c40a77f737\",\"backupHash\":\"c132168e95bf1d2372f0f0"
    "d64ae1ee03e31c8932ddee73d0c4ec3e62efdfa3ed\"},\"signature\":\"MEQCIFmMqVYPj2IcRpbCgT+N"
    "GQ2IRuyjwkozD6qF14T4xy74AiAu8m0KY9REToSTHBHF0lZwOikc5f26EvykINobOaYXUg==\"}";
// Contains the kinds of value that a changed reader or writer would be likely to disturb: a weight
// of 1.0 that must not turn into 1, a rate of 0.025, a null, an escaped line feed and a title with
// a non-ASCII letter. The amounts agree with each other, 250000 + 5000 = 255000, and the
// contract's hash stands both in the contract and in the challenge.
const std::string kContractRequest =
    "{\"schema\":\"zel-production-contract-request-v1\",\"contract\":{\"schema\":\"zel-prod"
    "uction-contract-review-v3\",\"chainProfile\":{\"network\":\"main\",\"genesis\":\"00000"
    "0000019d6689c085ae165831e934ff763ae46a2a6c172b3f1b60a8ce26f\",\"checkpointHeight\":961"
    "640,\"checkpointHash\":\"0000000000000050c1e5f69672f459293be14f46e5a494e7a8c8541396f18"
    "eeb\"},\"origin\":\"https://market.zel.example\",\"revision\":1,\"preflight\":{\"schem"
    "a\":\"zel-escrow-order-preflight-v1\",\"orderId\":\"3f2b8c1e-5a4d-4e6f-9b7a-1c2d3e4f5a"
    "6b\",\"snapshotHash\":\"61a86bdbd652055d95a05e991223a9f214736b259840ee5b77058225e49cd0"
    "6c\",\"accountBindingHash\":\"2521729928fac5ad0b520466d964d925cd0bad96ba0046e3064d71f2"
    "93676cfb\",\"paymentMode\":\"escrow_setup\",\"sellerPriceSats\":\"250000\",\"fundingEn"
    "abled\":false,\"signingEnabled\":false,\"preflightHash\":\"04ac780dd58d453c29626dbd662"
    "9399ad01e99a67d8da4b7fe606ff6b0e625cd\"},\"snapshot\":{\"orderId\":\"3f2b8c1e-5a4d-4e6"
    "f-9b7a-1c2d3e4f5a6b\",\"listingId\":\"lst-2041\",\"sellerProfileId\":\"sp-77\",\"title"
    "\":\"Hand-bound notebook \303\251cru\",\"description\":\"A5, 120 pages, linen cover.\\"
    "nThread-sewn.\",\"terms\":\"Ships within 3 days. Returns accepted within 14 days.\",\""
    "totalZel\":\"0.0025\",\"delivery\":\"shipping\",\"destinationCountry\":\"DE\",\"shippi"
    "ng\":{\"carrier\":\"DHL\",\"service\":\"standard\",\"weightKg\":1.0,\"insured\":true},"
    "\"platformFeePolicy\":{\"version\":\"platform-fee-v2\",\"rate\":0.025,\"notes\":null}}"
    ",\"keys\":{\"buyer\":\"029bd120f93447e7dc1d9a133840709b9c3eee077efe0779ebb5d73d2c131e2"
    "bac\",\"seller\":\"038ae368cb7c30941f0327decfd5aeb105112f053b433207fb061fa583a9a337de\""
    ",\"market\":\"0343d14fa1c32a073eb189686e9f2f532c7610f10594a51d7136b119839d590273\"},\""
    "sellerPriceSats\":\"250000\",\"buyerFeeReserveSats\":\"5000\",\"totalDepositSats\":\"2"
    "55000\",\"feePolicy\":{\"version\":\"buyer-reserve-review-v1\",\"payer\":\"buyer\",\"u"
    "nusedReserve\":\"buyer\",\"minimumOutputSats\":\"546\",\"platformFeeIncluded\":false,\""
    "replacement\":\"not-authorized\"},\"orderKeys\":{\"buyer\":\"036a12206aeb4b0f02e175e67"
    "902c9b0a72eecd285e278945715e3b9aca6e7f873\",\"seller\":\"02dfb29def2cc14529152042b617f"
    "60759c5b7c38e93d847401b7b6282e7f5a832\",\"market\":\"02a94b9cb1ce546abece97a6761f3e090"
    "856cde4422975aa8b240b404921220866\"},\"witnessScript\":\"522102a94b9cb1ce546abece97a67"
    "61f3e090856cde4422975aa8b240b4049212208662102dfb29def2cc14529152042b617f60759c5b7c38e9"
    "3d847401b7b6282e7f5a83221036a12206aeb4b0f02e175e67902c9b0a72eecd285e278945715e3b9aca6e"
    "7f87353ae\",\"scriptPubKey\":\"0020b9f2ec89be28aa1e68bd0f861d2aea28d6c8fed7f5a3a883218"
    "be6d622b52190\",\"payoutScripts\":{\"buyer\":\"001469131381e02bea30056bd0f7514889cd2a8"
    "906dd\",\"seller\":\"0014c4b090e99203551524ea518ed3d265f09d8a35f1\"},\"fundingEnabled\""
    ":false,\"contractHash\":\"956ac07026a4fe302cdd23437ef99be85c9cf26d95b07eb2ac6881e4de06"
    "f764\"},\"challenge\":{\"schema\":\"zel-production-contract-challenge-v1\",\"purpose\""
    ":\"review-production-contract-not-payment\",\"origin\":\"https://market.zel.example\","
    "\"contractHash\":\"956ac07026a4fe302cdd23437ef99be85c9cf26d95b07eb2ac6881e4de06f764\","
    "\"orderId\":\"3f2b8c1e-5a4d-4e6f-9b7a-1c2d3e4f5a6b\",\"revision\":1,\"role\":\"buyer\""
    ",\"publicKey\":\"029bd120f93447e7dc1d9a133840709b9c3eee077efe0779ebb5d73d2c131e2bac\","
    "\"nonce\":\"29f79bfe6e89957ca058877de39eb0a38512eecff7d1b9f0b0bd92d431a562ce\",\"issue"
    "dAt\":1767225600000,\"expiresAt\":1767226500000}}";
// The same hash as in the contract and its challenge, kept separately because the review takes it
// as an argument of its own beside the request text.
const std::string kContractHash =
    "956ac07026a4fe302cdd23437ef99be85c9cf26d95b07eb2ac6881e4de06f764";
// Lies 60000 after the challenge's issuedAt and 840000 before its expiresAt, so the challenge is
// open both when the request is parsed and when it is signed. A value outside that span would not
// test the stored approval.
constexpr std::int64_t kContractReviewedAt = 1767225660000;
// Repeats the request's challenge member for member and adds the signature. It is compared as
// text, so spacing and member order count too.
const std::string kContractApproval =
    "{\"schema\":\"zel-production-contract-proof-v1\",\"challenge\":{\"schema\":\"zel-produ"
    "ction-contract-challenge-v1\",\"purpose\":\"review-production-contract-not-payment\",\""
    "origin\":\"https://market.zel.example\",\"contractHash\":\"956ac07026a4fe302cdd23437ef"
    "99be85c9cf26d95b07eb2ac6881e4de06f764\",\"orderId\":\"3f2b8c1e-5a4d-4e6f-9b7a-1c2d3e4f"
    "5a6b\",\"revision\":1,\"role\":\"buyer\",\"publicKey\":\"029bd120f93447e7dc1d9a1338407"
    "09b9c3eee077efe0779ebb5d73d2c131e2bac\",\"nonce\":\"29f79bfe6e89957ca058877de39eb0a385"
    "12eecff7d1b9f0b0bd92d431a562ce\",\"issuedAt\":1767225600000,\"expiresAt\":176722650000"
    "0},\"signature\":\"MEQCIGA2vMwoJhuJ1ecUee9OPkcatqGcbhbWbVVDWLXnr2wCAiAfDkKwjPosrNT3Rbz"
    "J3WyxvmOdlWb+FPDIyJHuUfnP+g==\"}";
// A byte order mark, CRLF, every escape, numbers at the edges of their kinds, a repeated name,
// names that sort differently by UTF-16 and by bytes.
const std::string kEdges =
    "\357\273\277{\015\012  \"z\": [-0, 1e-400, 1e21, 0.1, 5e-324, 123456789012345678901,\015"
    "\012  -9223372036854775808, 18446744073709551615, 1.0, -1.5E+3],\015\012  \"s\": \"\\u"
    "00e9\\/\\b\\u0001\\t\\ud83d\\ude00 \360\237\230\200 \357\277\275 \342\200\250\\u2028\\"
    "\"\",\015\012  \"\360\237\230\200\": 1, \"\356\200\200\": 2, \"B\": {}, \"a\": [], \"_"
    "\": null,\015\012  \"d\": 1, \"d\": {\"y\": true, \"x\": false}, \"\\u0000\": \"\\u001"
    "f\177\"\015\012}\015\012";
// Shows what canonical form does to the text above. The byte order mark and the line breaks go,
// names are sorted, and the second "d" replaces the first. -0 becomes 0 and 1e-400 underflows to
// 0.0, while the 21-digit integer fits no 64-bit kind and becomes a rounded floating-point number.
// The emoji name precedes the one with bytes EE 80 80 because its first UTF-16 unit, D83D, is
// below E000, although its first byte, F0, is higher.
const std::string kEdgesCanonical =
    "{\"\\u0000\":\"\\u001f\177\",\"B\":{},\"_\":null,\"a\":[],\"d\":{\"x\":false,\"y\":tru"
    "e},\"s\":\"\303\251/\\b\\u0001\\t\360\237\230\200 \360\237\230\200 \357\277\275 \342\200"
    "\250\342\200\250\\\"\",\"z\":[0,0.0,1e+21,0.1,5e-324,123456789012345680000.0,-92233720"
    "36854775808,18446744073709551615,1.0,-1500.0],\"\360\237\230\200\":1,\"\356\200\200\":"
    "2}";

TEST(StoredTexts, ReadDigestAndDisplayAsTheyDid) {
  // The expected hashes are fixed literals. Computing them here with the same code would let a
  // change in reading or writing go unnoticed.
  const struct {
    const char* name;
    // A reference to one of the constants above, so the table holds no copies of the long texts;
    // whatever it names must outlive the loop.
    const std::string& text;
    const char* digest;
    const char* displayHash;  // SHA-256 of the display text
  } cases[] = {
      {"backup", kBackup, "c132168e95bf1d2372f0f0d64ae1ee03e31c8932ddee73d0c4ec3e62efdfa3ed",
       "f64ad60e599c33702fcd8f8f2f0dac4970691eb45fe51143f83be839164c1763"},
      {"recovery check record", kRecoveryCheckRecord,
       "8c4810dfae7579c322302704f270764dd8735ca4f463aca49391ffd088dd712a",
       "5a7fac091b932829c35389eec2b8ebdfb7ee200ce8e8e098b3d2d7d0fa53524e"},
      {"contract request", kContractRequest,
       "dcd4e59f323c2c0e4cfb682e92d5bd6065871134b82e4380f7ba1f03f3f19c3a",
       "9a29513ac375e86d156b853931040804c56b71ea2235acdb16e35f7999a727ef"},
      {"contract approval", kContractApproval,
       "918ac5d4daaa4a80cd178f3087a0c83f5a028347e0b11d43c5cddd711271f257",
       "c36f3a363cf0e5e70703c2b9cf10c7a8e8b550e3ca63593cc2598d9df3936e11"},
      {"edges", kEdges, "e23403f933826ae4fdffbb0daf6e0385fdffec6aadd7d0046b4888f342104f6c",
       "b7008fe7c27023be266c1ea8335d27f37f6653b8669bde373dd9400b94ce14d6"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Json value = parseJson(c.text);
    // Documents already stored refer to each other by such digests, as the recovery check record
    // does to its backup, so a different result would break those links.
    EXPECT_EQ(digest(value), c.digest);
    // The display text is hashed to keep the table short. A mismatch therefore tells that the
    // display changed, but not where.
    EXPECT_EQ(hexEncode(sha256(asBytes(displayText(value)))), c.displayHash);
  }
  // Repeats the edge case as readable text, so a failure shows which value or name came out
  // differently, which the digest alone cannot.
  EXPECT_EQ(canonicalText(parseJson(kEdges)), kEdgesCanonical);
}

TEST(StoredTexts, TheStoredIdentityRestoresAndItsRecoveryCheckHolds) {
  // Restoring runs the whole path from the stored text through key derivation to the identity, so
  // it covers the passphrase handling and the settings as well as the JSON reader.
  const ProductionIdentity identity =
      ProductionIdentity::restore(kBackup, kPassphrase, test::testSettings());
  EXPECT_EQ(identity.publicKey(), kPublicKey);
  // Checks the old record with the present code; the next line goes the other way and writes it
  // anew.
  EXPECT_TRUE(isRecoveryCheckOf(kRecoveryCheckRecord, kBackup, identity));
  // Equality of the whole text holds only if signing is deterministic, since a random nonce would
  // give another valid signature on each run.
  EXPECT_EQ(recoveryCheckRecord(kBackup, identity), kRecoveryCheckRecord);
}

TEST(StoredTexts, TheStoredRequestReviewsAndSignsTheSameApproval) {
  // The market and buyer keys come from the fixtures and must remain the ones named in the stored
  // contract. Changing the fixture keys would fail this test although nothing in the reader had
  // changed.
  const auto review = ProductionContractReview::parse(
      test::testSettings(), kContractRequest, kContractHash, test::fixturePublicKey("market"),
      kContractReviewedAt, test::fixturePublicKey("buyer"), "buyer");
  // The approval is written in compact form and compared byte for byte, which again relies on
  // deterministic signing. The time is passed a second time because sign takes its own, separate
  // from the one given to parse.
  EXPECT_EQ(compactText(review.sign(test::fixtureKey("buyer"), true, kContractReviewedAt)),
            kContractApproval);
}

}  // namespace
}  // namespace zel
