// The intrinsics for the AVX-512 kernels. g++ 12's start some results from a deliberately
// undefined register, which its own -Wuninitialized then reports at every use; later versions no
// longer do. Included only by files built with -mavx512f -mavx512bw.
#pragma once

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>
