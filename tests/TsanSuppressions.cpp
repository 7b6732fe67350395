// Linked into the threaded test programs of the ThreadSanitizer tree: reports that are not ours.
// - FluidSynth loads a font's samples on OpenMP threads; libgomp is not instrumented, so its own
//   hand-offs between its pool threads look like races.
extern "C" const char* __tsan_default_suppressions() {
    return "race:libgomp.so.1\n";
}
