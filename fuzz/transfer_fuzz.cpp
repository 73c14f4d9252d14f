// ProductionTransfer::parse of mutated request files, with a real session holding the fixture
// buyer key on an in-memory store. The request inside the file is resealed after each mutation.
// An accepted file gives the transfer code of its envelope's digest, validates again, and is
// accepted with the same code in any member order.
#include <QCoreApplication>
#include <memory>
#include <regex>

#include "fuzz/fuzz_support.h"
#include "support/market_fixture.h"
#include "support/reseal.h"
#include "support/transfer_fixture.h"
#include "zel_escrow_rehearsal/session/production_transfer.h"

namespace {

using namespace zel;

struct World {
  test::MarketFixture market;
  std::unique_ptr<test::BuyerSigner> signer;
};

World* world = nullptr;

// The time at which the fixture's request of this kind is current.
std::int64_t nowFor(const Json& file) {
  const Json* request = file.is_object() && file.contains("request") ? &file["request"] : nullptr;
  const bool funding = request && request->is_object() &&
                       request->value("schema", Json()) == "zel-production-funding-request-v1";
  return funding ? world->market.fundingNow() : world->market.now();
}

void checkAccepted(const ProductionTransfer& transfer, const Json& file, std::int64_t now) {
  const ProductionIdentitySession& session = world->signer->session;
  fuzz::require(transfer.code() == test::transferCode(file), "the code is the envelope's digest");
  if (!fuzz::accepted([&] { transfer.validate(session, now); })) {
    fuzz::violated("an accepted transfer validates again");
  }
  fuzz::require(!transfer.action().empty(), "every accepted kind has an action");
  std::optional<ProductionTransfer> reordered;
  if (!fuzz::accepted([&] {
        reordered.emplace(ProductionTransfer::parse(canonicalText(file), session, now));
      })) {
    fuzz::violated("an accepted file is accepted in any member order");
  }
  fuzz::require(reordered->code() == transfer.code(), "member order leaves the code alone");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  static QCoreApplication application(*argc, *argv);
  world = new World;
  world->signer = test::verifiedBuyer(world->market.settings);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const ProductionIdentitySession& session = world->signer->session;
  const std::string raw(fuzz::asText(data, size));
  fuzz::accepted([&] { ProductionTransfer::parse(raw, session, world->market.now()); });

  Json file;
  if (!fuzz::accepted([&] { file = parseJson(raw); }) || !file.is_object()) return 0;
  test::resealTransferFile(file);
  const std::int64_t now = nowFor(file);
  std::optional<ProductionTransfer> transfer;
  if (!fuzz::accepted(
          [&] { transfer.emplace(ProductionTransfer::parse(compactText(file), session, now)); })) {
    return 0;
  }
  checkAccepted(*transfer, file, now);
  return 0;
}
