// A fragment of statements: they run in main.
// @includes

int main() {
  // @example
}
