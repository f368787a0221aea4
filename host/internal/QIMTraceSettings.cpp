// The two syntaxes of the trace settings: the entries of QIM_TRACE (and of
// QIMTraApplySettings), and the settings file, whose lines hold such
// entries, with comments.
#include "internal/QIMTraceSettings.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "internal/QIMRecentLines.h"
#include "internal/QIMTraceWarnings.h"

namespace qimhost {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

bool IsLetter(char c) { return LowerAscii(c) >= 'a' && LowerAscii(c) <= 'z'; }

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The labels that trace lines carry, each the name of its level: where a
// level goes, its name may stand, in any case.
struct LevelName {
  const char* name;
  int level;
};
constexpr LevelName kLevelNames[] = {{"info", 100},
                                     {"verbose", 200},
                                     {"debug", 300},
                                     {"warning", 400},
                                     {"error", 500}};

constexpr const char* kNoLevel =
    "levels are numbers or names: 100 INFO, 200 VERBOSE, 300 DEBUG, 400 "
    "WARNING, 500 ERROR";
constexpr const char* kNoRange =
    "expected MIN-MAX, MIN-, -MAX or off after '='";

bool IsNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
         (c >= '0' && c <= '9') || c == '_' || c == '.' || c == '-';
}

// A cursor over one entry; every step skips the blanks it is allowed to.
class EntryReader {
 public:
  explicit EntryReader(const std::string& entry) : text_(entry) {}

  void skipBlanks() {
    while (pos_ < text_.size() && IsBlank(text_[pos_])) ++pos_;
  }
  bool atEnd() const { return pos_ == text_.size(); }
  bool at(char c) const { return pos_ < text_.size() && text_[pos_] == c; }
  bool take(char c) {
    if (pos_ < text_.size() && text_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }
  // `word` in any case, as a whole word.
  bool takeWord(const char* word) {
    const std::size_t length = std::strlen(word);
    if (text_.size() - pos_ < length) return false;
    for (std::size_t i = 0; i < length; ++i) {
      if (LowerAscii(text_[pos_ + i]) != word[i]) return false;
    }
    const std::size_t after = pos_ + length;
    if (after < text_.size() && !IsBlank(text_[after])) return false;
    pos_ = after;
    return true;
  }
  std::string takeName() {
    const std::size_t start = pos_;
    if (take('*')) return "*";
    while (pos_ < text_.size() && IsNameChar(text_[pos_])) ++pos_;
    return text_.substr(start, pos_ - start);
  }
  // A level: a decimal int, its sign (if any) right before its digits, or
  // a level's name. Returns the reason when there is none.
  const char* takeLevel(int& level) {
    if (takeLevelName(level)) return nullptr;
    const std::size_t start = pos_;
    if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) {
      ++pos_;
    }
    const std::size_t digits = pos_;
    while (pos_ < text_.size() && IsDigit(text_[pos_])) ++pos_;
    if (pos_ == digits) return kNoLevel;
    const std::string number = text_.substr(start, pos_ - start);
    errno = 0;
    const long long value = std::strtoll(number.c_str(), nullptr, 10);
    if (errno == ERANGE || value < INT_MIN || value > INT_MAX) {
      return "a level is outside the range of int";
    }
    level = static_cast<int>(value);
    return nullptr;
  }
  // At a '-' that is the sign of a range's MIN: digits follow it at once,
  // and the range's own '-' comes after them.
  bool atSignOfMin() const {
    std::size_t at = pos_ + 1;
    if (!this->at('-') || at >= text_.size() || !IsDigit(text_[at])) {
      return false;
    }
    while (at < text_.size() && IsDigit(text_[at])) ++at;
    while (at < text_.size() && IsBlank(text_[at])) ++at;
    return at < text_.size() && text_[at] == '-';
  }

 private:
  bool takeLevelName(int& level) {
    std::size_t end = pos_;
    std::string word;
    while (end < text_.size() && IsLetter(text_[end])) {
      word += LowerAscii(text_[end++]);
    }
    for (const LevelName& known : kLevelNames) {
      if (word == known.name) {
        level = known.level;
        pos_ = end;
        return true;
      }
    }
    return false;
  }

  const std::string& text_;
  std::size_t pos_ = 0;
};

// MIN-MAX, MIN- (MIN and every level above) or -MAX (MAX and every level
// below). A '-' that starts the range is MIN's sign when digits follow it
// at once and another '-' comes after them ("-5-300", "-5-"); otherwise it
// opens the range below ("-300", "--5", "-DEBUG"). Returns the reason when
// the range is malformed.
const char* ParseRange(EntryReader& reader, ChannelSetting& setting) {
  setting.kind = ChannelSetting::Kind::kRange;
  setting.min = INT_MIN;
  setting.max = INT_MAX;
  if (reader.at('-') && !reader.atSignOfMin()) {
    reader.take('-');
    reader.skipBlanks();
    if (reader.atEnd()) return kNoRange;
  } else {
    if (reader.atEnd()) return kNoRange;
    if (const char* reason = reader.takeLevel(setting.min)) return reason;
    reader.skipBlanks();
    if (!reader.take('-')) {
      return reader.atEnd() ? "a single level is no range: LEVEL- shows it "
                              "and every level above, LEVEL-LEVEL it alone"
                            : kNoRange;
    }
    reader.skipBlanks();
    if (reader.atEnd()) return nullptr;
  }
  if (const char* reason = reader.takeLevel(setting.max)) return reason;
  if (setting.min > setting.max) return "MIN is above MAX";
  return nullptr;
}

// Parses one entry, already split at its commas. Returns the reason when it is
// malformed.
const char* ParseEntry(const std::string& text, SettingEntry& entry) {
  EntryReader reader(text);
  reader.skipBlanks();
  entry.name = reader.takeName();
  if (entry.name.empty()) return "the channel name is missing";
  reader.skipBlanks();
  if (reader.atEnd()) {
    entry.setting.kind = ChannelSetting::Kind::kAllLevels;
    return nullptr;
  }
  if (reader.at(':')) return "expected '=' after the channel name, not ':'";
  if (!reader.take('=')) {
    return "the channel name has a character other than letters, digits, "
           "'_', '.' and '-'";
  }
  reader.skipBlanks();
  if (reader.takeWord("off")) {
    entry.setting.kind = ChannelSetting::Kind::kOff;
  } else if (const char* reason = ParseRange(reader, entry.setting)) {
    return reason;
  }
  reader.skipBlanks();
  if (!reader.atEnd()) return "unexpected text after the setting";
  return nullptr;
}

// The words of a `+details` entry, by the bit each one asks for.
constexpr struct {
  const char* word;
  LineDetails detail;
} kDetailWords[] = {{"thread", kDetailThread},
                    {"ms", kDetailMilliseconds},
                    {"us", kDetailMicroseconds},
                    {"zone", kDetailZone},
                    {"utc", kDetailUtc}};

std::string Folded(const std::string& word) {
  std::string folded;
  for (const char c : word) folded += LowerAscii(c);
  return folded;
}

bool IsFacilityEntry(const std::string& text) {
  const std::size_t first = text.find_first_not_of(" \t");
  return first != std::string::npos && text[first] == '+';
}

// Parses `+crash=on|off` or `+recent=N|off|write`, whose name `reader`
// has taken. Returns the reason when it is malformed.
const char* ParseSwitchEntry(EntryReader& reader, const std::string& name,
                             ParsedSettings& parsed) {
  reader.skipBlanks();
  if (!reader.take('=')) {
    return name == "crash" ? "expected '=' after +crash"
                           : "expected '=' after +recent";
  }
  reader.skipBlanks();
  const std::string word = Folded(reader.takeName());
  reader.skipBlanks();
  if (!reader.atEnd()) return "unexpected text after the setting";
  if (name == "crash") {
    if (word != "on" && word != "off") return "+crash= takes on or off";
    parsed.crash = word == "on";
    return nullptr;
  }
  static const char* const kCount =
      "+recent= takes a count of lines from 1 to 100000, off or write";
  if (word == "write") {
    parsed.writeRecent = true;
    return nullptr;
  }
  if (word == "off") {
    parsed.recent = 0;
    return nullptr;
  }
  if (word.empty() || word.size() > 6 ||
      word.find_first_not_of("0123456789") != std::string::npos) {
    return kCount;
  }
  const int count = std::atoi(word.c_str());
  if (count < 1 || count > kMostRecentLines) return kCount;
  parsed.recent = count;
  return nullptr;
}

// Parses an entry of the facility's own, which starts with '+':
// `+details=...` (the words joined by '+', or "off"), `+crash=...` or
// `+recent=...`, into `parsed`. Returns the reason when it is malformed,
// `parsed` left as it was.
const char* ParseFacilityEntry(const std::string& text,
                               ParsedSettings& parsed) {
  static const char* const kOneOfEach =
      "a detail is thread, ms or us, zone or utc, joined by '+', or off alone";
  EntryReader reader(text);
  reader.skipBlanks();
  reader.take('+');
  const std::string name = Folded(reader.takeName());
  if (name == "crash" || name == "recent") {
    return ParseSwitchEntry(reader, name, parsed);
  }
  if (name != "details") {
    return "the entry that starts with '+' is +details=";
  }
  reader.skipBlanks();
  if (!reader.take('=')) return "expected '=' after +details";
  LineDetails details = kNoDetails;
  bool off = false;
  do {
    reader.skipBlanks();
    const std::string word = Folded(reader.takeName());
    reader.skipBlanks();
    const auto* known = std::find_if(
        std::begin(kDetailWords), std::end(kDetailWords),
        [&word](const auto& detail) { return word == detail.word; });
    if (word == "off" && details == kNoDetails && !off) {
      off = true;
    } else if (known == std::end(kDetailWords) || off) {
      return kOneOfEach;
    } else {
      details |= known->detail;
    }
  } while (reader.take('+'));
  if (!reader.atEnd()) return "unexpected text after the setting";
  if ((details & kDetailMilliseconds) != 0 &&
      (details & kDetailMicroseconds) != 0) {
    return "ms and us both ask for the fraction of a second: give one";
  }
  if ((details & kDetailZone) != 0 && (details & kDetailUtc) != 0) {
    return "zone and utc both ask for the zone: give one";
  }
  parsed.details = details;
  return nullptr;
}

// How a warning quotes an entry: whole, or its first `most` bytes when it
// is longer. Escaped either way.
std::string Quoted(const std::string& entry, std::size_t most) {
  if (entry.size() <= most) return "\"" + EscapeForDisplay(entry) + "\"";
  return "beginning \"" + EscapeForDisplay(entry.substr(0, most)) + "\"";
}

ParsedSettings ParseEntries(const char* text, const char* source,
                            std::size_t quoted) {
  ParsedSettings parsed;
  if (text == nullptr) return parsed;
  const char* start = text;
  while (true) {
    const char* comma = std::strchr(start, ',');
    const std::string piece =
        comma ? std::string(start, comma) : std::string(start);
    const bool blank = piece.find_first_not_of(" \t") == std::string::npos;
    if (!blank) {
      SettingEntry entry;
      const bool ofFacility = IsFacilityEntry(piece);
      if (const char* reason = ofFacility ? ParseFacilityEntry(piece, parsed)
                                          : ParseEntry(piece, entry)) {
        if (++parsed.malformed <= kMostWarnings) {
          parsed.warnings.push_back(std::string(source) +
                                    ": ignoring malformed entry " +
                                    Quoted(piece, quoted) + ": " + reason);
        }
      } else if (!ofFacility) {
        parsed.entries.push_back(std::move(entry));
      }
    }
    if (comma == nullptr) break;
    start = comma + 1;
  }
  if (parsed.malformed > kMostWarnings) {
    const int more = parsed.malformed - kMostWarnings;
    parsed.warnings.push_back(std::string(source) + ": ignoring " +
                              std::to_string(more) + " more malformed " +
                              (more == 1 ? "entry" : "entries") +
                              " without a warning");
  }
  return parsed;
}

}  // namespace

ParsedSettings ParseTraceSettings(const char* text, const char* source) {
  return ParseEntries(text, source, std::string::npos);
}

ParsedSettings ParseSettingsFile(const std::string& text,
                                 const std::string& shownPath) {
  ParsedSettings parsed;
  std::size_t unwarned = 0;
  int number = 0;
  for (std::size_t start = 0; start < text.size();) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    start = end + 1;
    ++number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::size_t comment = line.find('#');
    if (comment != std::string::npos) line.resize(comment);
    ParsedSettings ofLine = ParseEntries(
        line.c_str(), (shownPath + ":" + std::to_string(number)).c_str(),
        kQuotedOfSettingsFile);
    for (SettingEntry& entry : ofLine.entries) {
      parsed.entries.push_back(std::move(entry));
    }
    if (ofLine.details) parsed.details = ofLine.details;
    if (ofLine.crash) parsed.crash = ofLine.crash;
    if (ofLine.recent) parsed.recent = ofLine.recent;
    parsed.writeRecent = parsed.writeRecent || ofLine.writeRecent;
    for (std::string& warning : ofLine.warnings) {
      if (parsed.warnings.size() < kMostSettingsFileWarnings) {
        parsed.warnings.push_back(std::move(warning));
      } else {
        ++unwarned;
      }
    }
  }
  if (unwarned > 0) {
    parsed.warnings.push_back(
        shownPath + ": " + std::to_string(unwarned) +
        " more malformed entries ignored without a warning");
  }
  return parsed;
}

}  // namespace qimhost
