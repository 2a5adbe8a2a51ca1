// The processor test behind the dispatch of the kernels' AVX2 forms.
#include "primitives/dispatch.h"

namespace talvex {
namespace dispatch {

bool has_avx2() noexcept {
#if TV_DISPATCH_AVX2
    // The dispatch pointers are set while the module loads, possibly before libgcc's own
    // constructor has read the processor's features: read them here first.
    static const bool yes = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return yes;
#else
    return false;
#endif
}

}  // namespace dispatch
}  // namespace talvex
