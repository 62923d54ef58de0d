/*
 * Answers from build macros and a run-time CPU check which kernels can run, and picks the best by
 * trying the widest first and falling back to Portable.
 */
#include "common/cpu/kernel.h"

namespace cpu {

bool KernelAvailable(Kernel kernel) {
  switch (kernel) {
    case Kernel::Portable:
      return true;
    case Kernel::Sse2:
#if defined(PATHMERE_SSE2_KERNEL)
      return true;
#else
      return false;
#endif
    case Kernel::Avx2: {
#if defined(PATHMERE_AVX2_KERNEL)
      // Probed once, on the first call; the init call fills the feature data that both queries
      // read, even during static initialisation.
      static const bool can = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi");
      }();
      return can;
#else
      return false;
#endif
    }
  }
  // Reached only by a value outside the enumerators.
  return false;
}

Kernel BestKernel() {
  static const Kernel best = KernelAvailable(Kernel::Avx2)   ? Kernel::Avx2
                             : KernelAvailable(Kernel::Sse2) ? Kernel::Sse2
                                                             : Kernel::Portable;
  return best;
}

std::string_view KernelName(Kernel kernel) {
  switch (kernel) {
    case Kernel::Portable:
      return "Portable";
    case Kernel::Sse2:
      return "Sse2";
    case Kernel::Avx2:
      return "Avx2";
  }
  return "";
}

}  // namespace cpu
