#include "QIMTraApplySettings.h"

#include <exception>
#include <string>

#include "internal/QIMTraceFacility.h"
#include "internal/QIMTraceWarnings.h"

int QIMTraApplySettings(const char* entries, const char* source) {
  // The source is the caller's text, often a file's path, which may come
  // from an operator: it reaches the terminal as the text it is, with
  // nothing that could make the terminal show something else.
  const bool named = source != nullptr && *source != '\0';
  try {
    const std::string shown =
        qimhost::TextForDisplay(named ? source : "QIMTraApplySettings");
    return qimhost::ApplySettings(entries, shown.c_str());
  } catch (const std::exception&) {
    return -1;
  }
}
