// A production build's signer holds no trace of the rehearsal market: neither its published
// private key nor its public key (as text, UTF-8 or UTF-16, or as raw bytes), its origin, or the
// rehearsal texts of the window. Checked on the built library and program, not on the sources.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QString>
#include <algorithm>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "zel_market_escrow_lab/crypto.h"

namespace zel {
namespace {

struct Trace {
  std::string name;
  std::string bytes;
};

std::string rawBytes(std::string_view hex) {
  const auto bytes = hexDecode(hex);
  return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
}

// The text's UTF-16 code units as this machine stores them: Qt's strings, the window's texts
// among them, sit in the library in this form and never hold the text as plain bytes.
std::string utf16Bytes(std::string_view ascii) {
  const std::u16string units(ascii.begin(), ascii.end());
  return {reinterpret_cast<const char*>(units.data()), units.size() * sizeof(char16_t)};
}

std::vector<Trace> rehearsalTraces() {
  const std::string origin = ZEL_REHEARSAL_ORIGIN;
  const Trace texts[] = {{"private key text", ZEL_REHEARSAL_MARKET_PRIVATE_KEY},
                         {"public key text", ZEL_REHEARSAL_MARKET_PUBLIC_KEY},
                         {"origin host", origin.substr(origin.find("//") + 2)},
                         {"rehearsal texts", "REHEARSAL"}};
  std::vector<Trace> traces = {{"private key bytes", rawBytes(ZEL_REHEARSAL_MARKET_PRIVATE_KEY)},
                               {"public key bytes", rawBytes(ZEL_REHEARSAL_MARKET_PUBLIC_KEY)}};
  for (const Trace& text : texts) {
    traces.push_back(text);
    traces.push_back({text.name + " as UTF-16", utf16Bytes(text.bytes)});
  }
  return traces;
}

std::vector<std::string> tracesIn(const std::string& content) {
  std::vector<std::string> found;
  for (const Trace& trace : rehearsalTraces()) {
    const std::boyer_moore_horspool_searcher searcher(trace.bytes.begin(), trace.bytes.end());
    if (std::search(content.begin(), content.end(), searcher) != content.end()) {
      found.push_back(trace.name);
    }
  }
  return found;
}

std::string readFile(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(ProductionProfile, SignerLibraryAndProgramHoldNoRehearsalTrace) {
  for (const char* path : {ZEL_SIGNER_LIBRARY, ZEL_SIGNER_PROGRAM}) {
    SCOPED_TRACE(path);
    const std::string content = readFile(path);
    // A real build product, not an empty or missing file that would hold nothing.
    ASSERT_GT(content.size(), 100000u);
    EXPECT_THAT(tracesIn(content), ::testing::IsEmpty());
  }
}

TEST(ProductionProfile, TheSearchFindsEachTraceAnywhere) {
  const std::string filler(5000, '\x7f');
  for (const Trace& trace : rehearsalTraces()) {
    SCOPED_TRACE(trace.name);
    ASSERT_FALSE(trace.bytes.empty());
    EXPECT_THAT(tracesIn(filler + trace.bytes + filler), ::testing::ElementsAre(trace.name));
    EXPECT_THAT(tracesIn(trace.bytes), ::testing::ElementsAre(trace.name));
  }
  EXPECT_THAT(tracesIn(filler), ::testing::IsEmpty());
  // The banner's text as a Qt string holds it, as the rehearsal half of the window writes it.
  const QString banner = QStringLiteral("REHEARSAL BUILD");
  const std::string units(reinterpret_cast<const char*>(banner.utf16()),
                          static_cast<std::size_t>(banner.size()) * sizeof(char16_t));
  EXPECT_THAT(tracesIn(filler + units + filler),
              ::testing::ElementsAre("rehearsal texts as UTF-16"));
}

}  // namespace
}  // namespace zel
