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
// - Qt paints and converts images on threads of its own pool, handing the work over by its own
//   semaphores: a shown window that repaints while a test runs shows Qt's allocations passing
//   between those threads as races. Qt's own calls of the allocator are left to it.
// - libbass.so's data history: a reader's copy may meet the render thread's, and is then thrown
//   away by the frame counts around it, which ThreadSanitizer cannot follow.
// - A JACK client whose server has gone is never closed (closing it can leave libjack's lock
//   taken for good), so libjack's threads of that client are never joined.
// - libjack's ring buffer (RtMidi's JACK ports) hands bytes from one writer to one reader through
//   barriers of the uninstrumented library.
// - libjack hands an output port's buffer to the clients that read it in the order of its graph,
//   through its own uninstrumented wake-ups: a test client's copy of what it hears (CopyHeard).
// - libjack formats its messages into a buffer of its process-wide state, which the threads of all
//   its clients share (seen once that state lives on with the kept client).
extern "C" const char* __tsan_default_suppressions() {
    return "race:libgomp.so.1\n"
           "race:_dl_deallocate_tls\n"
           "race:QMetaObject::invokeMethodImpl\n"
           "race:invokeMethod<\n"
           "race:qobjectdefs_impl.h\n"
           "called_from_lib:libQt6Core.so.6\n"
           "called_from_lib:libQt6Gui.so.6\n"
           "race:CopyIntoHistory\n"
           "race:CopyFromHistory\n"
           "thread:libjack.so.0\n"
           "race:jack_ringbuffer_\n"
           "race:CopyHeard\n"
           "race:vsnprintf\n";
}
