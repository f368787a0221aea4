#include "QIMTraApplySettings.h"

#include <exception>
#include <string>

#include "internal/QIMTraceFacility.h"
#include "internal/QIMTraceWarnings.h"

int QIMTraApplySettings(const char* entries, const char* source) {
  // The source is the caller's text, which may come from a file or an
  // operator: it reaches the terminal escaped, as the entries do.
  const bool named = source != nullptr && *source != '\0';
  try {
    const std::string shown =
        qimhost::EscapeForDisplay(named ? source : "QIMTraApplySettings");
    return qimhost::ApplySettings(entries, shown.c_str());
  } catch (const std::exception&) {
    return -1;
  }
}
