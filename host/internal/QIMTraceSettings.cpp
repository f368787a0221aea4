// The two syntaxes of the trace settings: the entries of QIM_TRACE (and of
// QIMTraApplySettings), and the settings file, whose lines hold such
// entries, with comments.
#include "internal/QIMTraceSettings.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "internal/QIMTraceWarnings.h"

namespace qimhost {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

bool IsLetter(char c) { return LowerAscii(c) >= 'a' && LowerAscii(c) <= 'z'; }

// The labels that trace lines carry, and a short form of one, which users
// write where a level belongs.
bool IsLabelWord(const std::string& word) {
  std::string folded;
  for (const char c : word) folded += LowerAscii(c);
  for (const char* label :
       {"info", "verbose", "debug", "warning", "warn", "error"}) {
    if (folded == label) return true;
  }
  return false;
}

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
  // A decimal int with an optional sign. Returns the reason when it fails.
  const char* takeLevel(int& level) {
    const std::size_t start = pos_;
    if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) {
      ++pos_;
    }
    const std::size_t digits = pos_;
    while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') {
      ++pos_;
    }
    if (pos_ == digits) {
      std::size_t end = pos_;
      while (end < text_.size() && IsLetter(text_[end])) ++end;
      if (IsLabelWord(text_.substr(pos_, end - pos_))) {
        return "levels are numbers: 100 INFO, 200 VERBOSE, 300 DEBUG, 400 "
               "WARNING, 500 ERROR";
      }
      return "a level is not a number";
    }
    const std::string number = text_.substr(start, pos_ - start);
    errno = 0;
    const long long value = std::strtoll(number.c_str(), nullptr, 10);
    if (errno == ERANGE || value < INT_MIN || value > INT_MAX) {
      return "a level is outside the range of int";
    }
    level = static_cast<int>(value);
    return nullptr;
  }

 private:
  const std::string& text_;
  std::size_t pos_ = 0;
};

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
  } else {
    ChannelSetting& setting = entry.setting;
    setting.kind = ChannelSetting::Kind::kRange;
    if (const char* reason = reader.takeLevel(setting.min)) return reason;
    reader.skipBlanks();
    if (!reader.take('-')) return "expected MIN-MAX or off after '='";
    reader.skipBlanks();
    if (const char* reason = reader.takeLevel(setting.max)) return reason;
    if (setting.min > setting.max) return "MIN is above MAX";
  }
  reader.skipBlanks();
  if (!reader.atEnd()) return "unexpected text after the setting";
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
      if (const char* reason = ParseEntry(piece, entry)) {
        if (++parsed.malformed <= kMostWarnings) {
          parsed.warnings.push_back(std::string(source) +
                                    ": ignoring malformed entry " +
                                    Quoted(piece, quoted) + ": " + reason);
        }
      } else {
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
