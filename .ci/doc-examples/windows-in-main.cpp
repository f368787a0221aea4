// example-compiler: windows
// A fragment of Windows statements: they run in main.
#include <windows.h>

int main() {
  // @example
}
