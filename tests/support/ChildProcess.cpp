/*
 * Holds the child-process code that needs no system calls of its own: it merges changes into the
 * environment, runs a child from start to end and splits its output. ChildEnvironment starts from
 * CurrentEnvironment, and RunChild passes what StartChild returns straight to FinishChild.
 */
#include "support/ChildProcess.h"

#include <cctype>
#include <cstdlib>

namespace qimtest {
namespace {

#if defined(_WIN32)
// Windows matches environment names whatever their case.
bool SameName(const std::string& entry, const std::string& name) {
  // The size test keeps entry[name.size()] inside the string; the '=' test stops PATH from
  // matching "PATHEXT=...".
  if (entry.size() <= name.size() || entry[name.size()] != '=') return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    // std::tolower is undefined for negative values, which a plain char may hold.
    const auto a = static_cast<unsigned char>(entry[i]);
    const auto b = static_cast<unsigned char>(name[i]);
    if (std::tolower(a) != std::tolower(b)) return false;
  }
  return true;
}
#else
bool SameName(const std::string& entry, const std::string& name) {
  return entry.compare(0, name.size() + 1, name + "=") == 0;
}
#endif

}  // namespace

std::vector<std::string> ChildEnvironment(
    const std::vector<std::string>& changes) {
  std::vector<std::string> result = CurrentEnvironment();
  for (const std::string& change : changes) {
    const std::string name = change.substr(0, change.find('='));
    for (auto it = result.begin(); it != result.end();) {
      // erase returns the next entry, so the loop goes on and removes duplicates too.
      it = SameName(*it, name) ? result.erase(it) : it + 1;
    }
    // "NAME=" sets an empty value, while a bare "NAME" has only removed the entry.
    if (change.find('=') != std::string::npos) result.push_back(change);
  }
  return result;
}

ChildResult RunChild(const std::string& program,
                     const std::vector<std::string>& args,
                     const std::vector<std::string>& environment,
                     ErrorOutput errorOutput) {
  return FinishChild(StartChild(program, args, environment, errorOutput));
}

std::string TraceChildPath() { return QIMFLP_TRACE_CHILD; }

#if defined(_WIN32)
std::string DesktopTraceChildPath() { return QIMFLP_DESKTOP_TRACE_CHILD; }
#endif

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  // "a\n\nb" gives "a", "", "b"; "a\n" gives just "a", and empty text gives no lines.
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    if (end == std::string::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

}  // namespace qimtest
