// Leaks of third-party plug-ins are theirs, not the host's: ZynAddSubFX's entry allocates records
// that its effClose never frees. Only that library is exempt. Libraries that keep their memory
// until they are unloaded (LSP's core library, Mesa's software driver behind OpenGL editors) are
// kept mapped by the tests instead (KeepMapped), so that their memory stays reachable.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:ZynAddSubFX.so\n";
}
