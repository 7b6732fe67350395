// Linked into every test program: leaks that are not ours.
// - Fontconfig keeps its caches until the process ends; so does D-Bus, which Qt's xcb platform opens,
//   and Berkeley DB, which JACK's client library opens for its metadata when no server made its files.
// - ZynAddSubFX's entry allocates records that its effClose never frees (only that plug-in is
//   exempt; libraries that keep their memory until they are unloaded, LSP's core library and
//   Mesa's software driver behind OpenGL editors, are kept mapped by the host tests instead, so
//   their memory stays reachable).
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig\n"
           "leak:libdbus-1.so\n"
           "leak:libdb-5.3.so\n"
           "leak:ZynAddSubFX.so\n";
}
