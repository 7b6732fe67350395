// Linked into every test program. Fontconfig keeps its caches until the process ends; the leak
// checker would call them leaks.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig\n";
}
