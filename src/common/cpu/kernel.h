// The byte work of the door's scan and of the compiler's reading of lists
// has SIMD forms for x86-64 and a portable form that gives the same answers
// everywhere: one choice of them, made once at run time for this CPU. Tests
// choose each in turn.
#pragma once

#include <string_view>

// Every x86-64 processor has SSE2; most in use also have AVX2, checked for
// at run time.
#if defined(__SSE2__)
#define PATHMERE_SSE2_KERNEL 1
#endif
#if defined(__x86_64__) && defined(__SSE2__)
#define PATHMERE_AVX2_KERNEL 1
#endif

namespace cpu {

enum class Kernel { Portable, Sse2, Avx2 };

inline constexpr Kernel kAllKernels[] = {Kernel::Portable, Kernel::Sse2, Kernel::Avx2};

// Whether this CPU (and this build) can run the kernel. Avx2 also asks for
// the single instructions for the lowest set bit (BMI).
bool KernelAvailable(Kernel kernel);
// The fastest available kernel.
Kernel BestKernel();
std::string_view KernelName(Kernel kernel);

}  // namespace cpu
