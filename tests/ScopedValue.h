// TScopedValue: gives a variable (a plain one, or an atomic option of sequence/unitMidiGlobals.h)
// a value for a scope and its old value back at the end, so no test leaks a changed global into
// the next.
#pragma once

#include <atomic>

template <typename T> struct TScopedValueOf { using Type = T; };
template <typename T> struct TScopedValueOf<std::atomic<T>> { using Type = T; };

template <typename T> class TScopedValue {
public:
    using Value = typename TScopedValueOf<T>::Type;
    // Only saves: the test sets the variable as it goes.
    explicit TScopedValue(T& variable) : Variable(variable), Saved(variable) {}
    TScopedValue(T& variable, Value value) : TScopedValue(variable) { Variable = value; }
    ~TScopedValue() { Variable = Saved; }
    TScopedValue(const TScopedValue&) = delete;
    TScopedValue& operator=(const TScopedValue&) = delete;

private:
    T& Variable;
    Value Saved;
};
