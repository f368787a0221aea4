/* A program of the MSVC ABI (clang-cl, lld-link), with no C runtime at all:
 * of the module it can reach only the extern "C" marker, through the mingw
 * import library. Prints "marker 1" and exits 0 when the marker answers 1.
 */
__declspec(dllimport) int ARVENOR_ZUL2_INTERNAL_QIMFLPDebugTraces(void);
__declspec(dllimport) void __stdcall ExitProcess(unsigned int code);
__declspec(dllimport) void* __stdcall GetStdHandle(unsigned long which);
__declspec(dllimport) int __stdcall WriteFile(void* file, const void* data,
                                              unsigned long size,
                                              unsigned long* written,
                                              void* overlapped);

/* The entry point: no C runtime starts this program. */
void Start(void) {
  static const char kText[] = "marker 1\n";
  const unsigned long kStandardOutput = (unsigned long)-11;
  unsigned long written = 0;
  const int marker = ARVENOR_ZUL2_INTERNAL_QIMFLPDebugTraces();
  if (marker == 1) {
    WriteFile(GetStdHandle(kStandardOutput), kText, sizeof kText - 1, &written,
              0);
  }
  ExitProcess(marker == 1 ? 0 : 1);
}
