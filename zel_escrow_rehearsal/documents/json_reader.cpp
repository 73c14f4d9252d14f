// The one JSON reader. nlohmann's own refuses an escaped unpaired surrogate ("\udc00"), which a
// website cutting a string inside a surrogate pair writes, and its refusals come as two types;
// this one keeps such a unit and refuses everything else nlohmann refuses, as one type.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "zel_escrow_rehearsal/documents/shared_order.h"

namespace zel {
namespace {

// Deeper text is refused: this reader, every writer here and nlohmann's copies recurse once per
// level, and worker threads may run with a 1 MiB stack. Real documents nest a few levels.
constexpr std::size_t kMaxDepth = 512;

// Whether a number that from_chars found out of range is too large (rather than too small):
// the decimal exponent of its first nonzero digit, which is far from zero either way.
bool beyondLargest(std::string_view number) {
  std::int64_t exponent = 0;
  bool seen = false, point = false;
  std::size_t i = number.front() == '-' ? 1 : 0;
  for (; i < number.size() && number[i] != 'e' && number[i] != 'E'; ++i) {
    if (number[i] == '.') {
      point = true;
    } else if (number[i] != '0' || seen) {
      seen = true;
      if (!point) ++exponent;
    } else if (point) {
      --exponent;
    }
  }
  if (i < number.size()) {
    const bool negative = number[++i] == '-';
    if (number[i] == '-' || number[i] == '+') ++i;
    std::int64_t written = 0;  // held below 10^12, far past any double
    for (; i < number.size(); ++i) {
      written = std::min<std::int64_t>(written * 10 + (number[i] - '0'), 1'000'000'000'000);
    }
    exponent += negative ? -written : written;
  }
  return exponent > 0;
}

class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  Json document() {
    // nlohmann skips a UTF-8 byte order mark before the value; documents stored with one read.
    if (text_.substr(0, 3) == "\xEF\xBB\xBF") at_ = 3;
    skipSpace();
    Json result = value(0);
    skipSpace();
    if (at_ != text_.size()) fail("text after the value");
    return result;
  }

 private:
  [[noreturn]] void fail(const char* what) const {
    throw Json::parse_error::create(101, at_ + 1, what, nullptr);
  }
  bool atEnd() const { return at_ >= text_.size(); }
  // NUL at the end, which no comparison below takes for a character of the grammar.
  char peek() const { return atEnd() ? '\0' : text_[at_]; }
  void skipSpace() {
    while (!atEnd()) {
      const char c = text_[at_];
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return;
      ++at_;
    }
  }
  void expect(char c, const char* what) {
    if (peek() != c) fail(what);
    ++at_;
  }

  Json value(std::size_t depth) {
    switch (peek()) {
      case '{':
        return object(depth + 1);
      case '[':
        return array(depth + 1);
      case '"':
        return Json(string());
      case 't':
        return literal("true", Json(true));
      case 'f':
        return literal("false", Json(false));
      case 'n':
        return literal("null", Json(nullptr));
      default:
        return number();
    }
  }

  Json literal(std::string_view word, Json result) {
    if (text_.substr(at_, word.size()) != word) fail("invalid literal");
    at_ += word.size();
    return result;
  }

  // The comma-separated items of an object or an array, from its opening bracket to `close`.
  template <typename ReadItem>
  void items(std::size_t depth, char close, const char* expected, ReadItem readItem) {
    if (depth > kMaxDepth) fail("nesting deeper than 512 levels");
    ++at_;
    skipSpace();
    if (peek() == close) {
      ++at_;
      return;
    }
    for (;;) {
      readItem();
      skipSpace();
      if (peek() != ',') break;
      ++at_;
      skipSpace();
    }
    expect(close, expected);
  }

  Json object(std::size_t depth) {
    Json result = Json::object();
    auto& members = result.get_ref<Json::object_t&>();
    items(depth, '}', "expected ',' or '}'", [&] {
      if (peek() != '"') fail("expected a member name");
      std::string name = string();
      skipSpace();
      expect(':', "expected ':'");
      skipSpace();
      Json member = value(depth);
      members.emplace_back(std::move(name), std::move(member));
    });
    keepLastOfEachName(members);
    return result;
  }

  // The members as the vector they are: ordered_map's operator[] looks a name up.
  using Members = Json::object_t::Container;

  static bool repeatsAName(const Members& members) {
    if (members.size() <= 16) {
      for (std::size_t i = 1; i < members.size(); ++i) {
        for (std::size_t j = 0; j < i; ++j) {
          if (members[i].first == members[j].first) return true;
        }
      }
      return false;
    }
    std::vector<const std::string*> names;
    names.reserve(members.size());
    for (const auto& member : members) names.push_back(&member.first);
    std::sort(names.begin(), names.end(), [](auto* a, auto* b) { return *a < *b; });
    return std::adjacent_find(names.begin(), names.end(),
                              [](auto* a, auto* b) { return *a == *b; }) != names.end();
  }

  // A repeated name keeps its first position and its last value, as nlohmann's reader does.
  static void keepLastOfEachName(Members& members) {
    if (!repeatsAName(members)) return;
    const std::size_t n = members.size();
    std::vector<std::size_t> order(n);
    for (std::size_t i = 0; i < n; ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
      return members[a].first < members[b].first;
    });
    std::vector<bool> dropped(n, false);
    for (std::size_t run = 0; run < n;) {
      std::size_t end = run + 1;
      while (end < n && members[order[end]].first == members[order[run]].first) ++end;
      if (end - run > 1) {
        members[order[run]].second = std::move(members[order[end - 1]].second);
        for (std::size_t k = run + 1; k < end; ++k) dropped[order[k]] = true;
      }
      run = end;
    }
    Members kept;
    kept.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
      if (!dropped[i]) kept.emplace_back(members[i].first, std::move(members[i].second));
    }
    members.swap(kept);
  }

  Json array(std::size_t depth) {
    Json result = Json::array();
    auto& elements = result.get_ref<Json::array_t&>();
    items(depth, ']', "expected ',' or ']'", [&] { elements.push_back(value(depth)); });
    return result;
  }

  // Raw bytes must be strict UTF-8; escapes may also name a surrogate that is not half of a
  // pair, kept as its code point in three bytes (what the compact writer escapes again).
  std::string string() {
    ++at_;
    std::string out;
    std::size_t run = at_;
    for (;;) {
      if (atEnd()) fail("unterminated string");
      const auto c = static_cast<unsigned char>(text_[at_]);
      if (c == '"') {
        out.append(text_.data() + run, at_ - run);
        ++at_;
        return out;
      }
      if (c == '\\') {
        out.append(text_.data() + run, at_ - run);
        escape(out);
        run = at_;
      } else if (c < 0x20) {
        fail("control character in a string");
      } else if (c < 0x80) {
        ++at_;
      } else {
        std::size_t next = at_;
        const char32_t point = nextCodePoint(text_, next);
        if ((point == kReplacementCharacter && next - at_ == 1) || isSurrogate(point)) {
          fail("string is not UTF-8");
        }
        at_ = next;
      }
    }
  }

  void escape(std::string& out) {
    ++at_;
    if (atEnd()) fail("unterminated string");
    const char c = text_[at_++];
    switch (c) {
      case '"':
      case '\\':
      case '/':
        out.push_back(c);
        return;
      case 'b':
        out.push_back('\b');
        return;
      case 'f':
        out.push_back('\f');
        return;
      case 'n':
        out.push_back('\n');
        return;
      case 'r':
        out.push_back('\r');
        return;
      case 't':
        out.push_back('\t');
        return;
      case 'u':
        break;
      default:
        fail("invalid escape");
    }
    char32_t point = hexUnit(at_);
    at_ += 4;
    if (point >= 0xD800 && point <= 0xDBFF && text_.substr(at_, 2) == "\\u") {
      const int low = hexUnitOrNone(at_ + 2);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        point = 0x10000 + ((point - 0xD800) << 10) + (static_cast<char32_t>(low) - 0xDC00);
        at_ += 6;
      }
    }
    appendUtf8(out, point);
  }

  // Four hex digits of either case at text_[from], or -1.
  int hexUnitOrNone(std::size_t from) const {
    if (text_.size() - from < 4) return -1;
    int unit = 0;
    for (std::size_t k = from; k < from + 4; ++k) {
      const char c = text_[k];
      int digit = -1;
      if (c >= '0' && c <= '9') digit = c - '0';
      if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
      if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
      if (digit < 0) return -1;
      unit = unit * 16 + digit;
    }
    return unit;
  }
  char32_t hexUnit(std::size_t from) const {
    const int unit = hexUnitOrNone(from);
    if (unit < 0) fail("\\u needs four hex digits");
    return static_cast<char32_t>(unit);
  }

  // RFC 8259 numbers, typed as nlohmann types them: an integer that fits 64 bits is unsigned
  // when not negative, signed when negative; anything else is a double.
  Json number() {
    const std::size_t start = at_;
    const auto digits = [&] {
      const std::size_t from = at_;
      while (!atEnd() && text_[at_] >= '0' && text_[at_] <= '9') ++at_;
      return at_ > from;
    };
    if (peek() == '-') ++at_;
    if (peek() == '0') {
      ++at_;
    } else if (!digits()) {
      fail("invalid value");
    }
    bool integral = true;
    if (peek() == '.') {
      ++at_;
      if (!digits()) fail("digits must follow '.'");
      integral = false;
    }
    if (peek() == 'e' || peek() == 'E') {
      ++at_;
      if (peek() == '+' || peek() == '-') ++at_;
      if (!digits()) fail("digits must follow the exponent");
      integral = false;
    }
    const char* first = text_.data() + start;
    const char* last = text_.data() + at_;
    if (integral && *first != '-') {
      std::uint64_t whole = 0;
      if (std::from_chars(first, last, whole).ec == std::errc{}) return Json(whole);
    } else if (integral) {
      std::int64_t whole = 0;
      if (std::from_chars(first, last, whole).ec == std::errc{}) return Json(whole);
    }
    double real = 0;
    const auto [end, error] = std::from_chars(first, last, real);
    if (error == std::errc::result_out_of_range) {
      if (beyondLargest({first, static_cast<std::size_t>(last - first)})) {
        fail("number beyond the range of a double");
      }
      real = std::copysign(0.0, *first == '-' ? -1.0 : 1.0);  // as strtod rounds it
    } else if (error != std::errc{} || end != last) {
      fail("invalid number");
    }
    return Json(real);
  }

  std::string_view text_;
  std::size_t at_ = 0;
};

}  // namespace

Json parseJson(std::string_view text) {
  return Reader(text).document();
}

}  // namespace zel
