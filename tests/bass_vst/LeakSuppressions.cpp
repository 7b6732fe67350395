// Leaks of third-party plug-ins are theirs, not the host's: ZynAddSubFX's entry allocates records
// that its effClose never frees, and LSP's core library keeps buffers past the close of its last
// instance. Only those libraries are exempt; the tests keep them mapped (KeepMapped) so that their
// leaks can be named.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:ZynAddSubFX.so\nleak:lsp-plugins-vst2-\n";
}
