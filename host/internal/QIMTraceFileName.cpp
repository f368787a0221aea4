/*
 * Expands the pattern in one pass from left to right, so text already put into the path is not
 * expanded again: "%%p" gives "%p".
 */
#include "internal/QIMTraceFileName.h"

namespace qimhost {

TraceFileName ExpandTraceFileName(const std::string& pattern,
                                  unsigned long processId) {
  TraceFileName name;
  name.path.reserve(pattern.size() + 16);
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    const char next = i + 1 < pattern.size() ? pattern[i + 1] : '\0';
    if (pattern[i] != '%') {
      name.path += pattern[i];
    } else if (next == 'p') {
      name.path += std::to_string(processId);
      name.perProcess = true;
      ++i;
    } else if (next == '%') {
      name.path += '%';
      ++i;
    } else {
      name.path += '%';
      // Only the '%' is consumed; the next pass copies what follows.
      name.unknownSequence = true;
    }
  }
  return name;
}

}  // namespace qimhost
