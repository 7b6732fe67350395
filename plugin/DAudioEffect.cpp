#include "plugin/DAudioEffect.h"

#include <xmmintrin.h>

TSseControlWordScope::TSseControlWordScope() : Saved(_mm_getcsr()) {
    // The sticky exception flags of the host's word are kept out of ours and come back with it.
    _mm_setcsr(RenderSseControlWord);
}

TSseControlWordScope::~TSseControlWordScope() {
    _mm_setcsr(Saved);
}

uint32_t CurrentSseControlWord() {
    return _mm_getcsr();
}
