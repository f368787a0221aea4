// Writes a warning line through the installed trace macros, and lines with
// the elements of a host list, through the library to the file that
// QIM_TRACE_FILE names; reads them back and exits 0 when they are the lines
// the module writes, and when a position outside the list throws
// std::out_of_range from the host library, caught here by its type.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

#include "QIMFLPTraceMacros.h"
#include "QIMFLPTracesServices.h"
#include "QIMFLPTracesStream.h"
#include "QIMListValQIMUnicodeString.h"

namespace {

int Fail(const std::string& what) {
  std::fprintf(stderr, "consumer: %s\n", what.c_str());
  return 1;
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

  QIMListValQIMUnicodeString parts;
  parts.Append("wheel");
  parts.Append("axle");
  try {
    static_cast<void>(parts[3]);
    return Fail("position 3 of 2 threw nothing");
  } catch (const std::out_of_range& error) {
    if (std::string(error.what()) !=
        "QIMListValQIMUnicodeString: position 3 outside 1..2") {
      return Fail(std::string("out_of_range: ") + error.what());
    }
  }

  // Through the installed macro header, which reads the channel's flag in
  // this program.
  QIMFLP_WARNING("from a consumer") << 42 << endl;
  // Each element on a line of its own, the first ending the header's.
  QIMFLPTracesServices::TraError("parts") << parts;

  std::ifstream in(path, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  // The last three lines of the file, the ones just written:
  // "[FLPTRACES] - YY-MM-DD hh:mm:ss - WARNING - from a consumer - 42\n"
  // "[FLPTRACES] - YY-MM-DD hh:mm:ss - ERROR - parts - wheel\n" "axle\n".
  std::string text = content.str();
  std::size_t start = text.size() - 1;
  for (int lines = 0; lines < 3 && start != std::string::npos; ++lines) {
    start = start == 0 ? std::string::npos : text.rfind('\n', start - 1);
  }
  if (start != std::string::npos) text.erase(0, start + 1);
  const std::string head = "[FLPTRACES] - ";
  const std::size_t time = 17;
  const std::string warning = " - WARNING - from a consumer - 42\n";
  const std::string error = " - ERROR - parts - wheel\n";
  const std::size_t second = head.size() + time + warning.size();
  const std::size_t third = second + head.size() + time + error.size();
  if (text.size() != third + 5 || text.compare(0, head.size(), head) != 0 ||
      text.compare(head.size() + time, warning.size(), warning) != 0 ||
      text.compare(second, head.size(), head) != 0 ||
      text.compare(second + head.size() + time, error.size(), error) != 0 ||
      text.compare(third, 5, "axle\n") != 0) {
    return Fail("the trace file ends with \"" + text + "\"");
  }
  std::fputs(text.c_str(), stdout);
  return 0;
}
