// A stand-in sound library for the binder's tests: every entry point of one table, doing nothing,
// except that the calls the binder makes on unload are written to $STANDIN_LOG.
#include <cstdio>
#include <cstdlib>
#include <type_traits>

#include "platform/bass/include/bass_vst.h"
#include "platform/bass/include/bassmidi.h"

namespace {

template <class T> T Zero() {
    if constexpr (std::is_void_v<T>)
        return;
    else
        return T{};
}

void Log(const char* name) {
    const char* path = std::getenv("STANDIN_LOG");
    if (!path) return;
    if (FILE* f = std::fopen(path, "a")) {
        std::fprintf(f, "%s\n", name);
        std::fclose(f);
    }
}

} // namespace

#define X(result, name, params)                                                                              \
    extern "C" __attribute__((visibility("default"))) result name params {                                   \
        Log(#name);                                                                                          \
        return Zero<result>();                                                                               \
    }
STANDIN_TABLE(X)
