// Writes a warning line through the library to the file that
// QIM_TRACE_FILE names, reads it back and exits 0 when the line is the one
// the module writes.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "QIMFLPTracesServices.h"
#include "QIMFLPTracesStream.h"

namespace {

int Fail(const std::string& what) {
  std::fprintf(stderr, "consumer: %s\n", what.c_str());
  return 1;
}

bool EndsWith(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() &&
         text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

int main() {
  // One thread, and nothing changes the environment.
  const char* path =
      std::getenv("QIM_TRACE_FILE");  // NOLINT(concurrency-mt-unsafe)
  if (path == nullptr) return Fail("QIM_TRACE_FILE is not set");
  if (ARVENOR_ZUL2_INTERNAL_QIMFLPDebugTraces() != 1) return Fail("marker");
  if (QIMFLPTracesServices::IsActive(400) != 1) {
    return Fail("QIM_TRACE does not show FLPTRACES warnings");
  }

  QIMFLPTracesServices::TraWarning("from a consumer") << 42 << endl;

  std::ifstream in(path, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  // The last line of the file, the one just written:
  // "[FLPTRACES] - YY-MM-DD hh:mm:ss - WARNING - from a consumer - 42\n".
  std::string text = content.str();
  const std::size_t previousEnd =
      text.size() < 2 ? std::string::npos : text.rfind('\n', text.size() - 2);
  if (previousEnd != std::string::npos) text.erase(0, previousEnd + 1);
  const std::string head = "[FLPTRACES] - ";
  const std::string tail = " - WARNING - from a consumer - 42\n";
  if (text.size() != head.size() + 17 + tail.size() ||
      text.compare(0, head.size(), head) != 0 || !EndsWith(text, tail)) {
    return Fail("the trace file ends with \"" + text + "\"");
  }
  std::fputs(text.c_str(), stdout);
  return 0;
}
