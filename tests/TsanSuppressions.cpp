// Linked into the threaded test programs of the ThreadSanitizer tree: reports that are not ours.
// - FluidSynth loads a font's samples on OpenMP threads; libgomp is not instrumented, so its own
//   hand-offs between its pool threads look like races.
// - A thread_local of a library opened at run time lives in glibc's dynamic TLS; when a new
//   thread takes over a joined thread's stack, glibc frees that block behind ThreadSanitizer's
//   back, and the old thread's last write to it looks like a race.
// - Qt (not instrumented) hands a posted call's event from the posting thread to the main thread
//   under its own lock, which ThreadSanitizer does not see; the functor of a posted call is made
//   by Qt's template in our own code, so its frame is matched too, and so is the call of the
//   functor on the main thread through Qt's template (qobjectdefs_impl.h).
extern "C" const char* __tsan_default_suppressions() {
    return "race:libgomp.so.1\n"
           "race:_dl_deallocate_tls\n"
           "race:QMetaObject::invokeMethodImpl\n"
           "race:invokeMethod<\n"
           "race:qobjectdefs_impl.h\n";
}
