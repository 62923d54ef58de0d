#include "platform/virtual_pc/mapped_copy.h"

#include <setjmp.h>
#include <signal.h>

#include <atomic>
#include <cstring>

#include "common/cpu/kernel.h"

#if defined(PATHMERE_AVX2_KERNEL)
#include <immintrin.h>
#endif

namespace platform {

namespace {

// Whether a copy is under way on this thread, and where its fault returns
// to. A copy touches only the mapping and the program's own memory, which
// raises no SIGBUS: a fault during a copy is the mapping's. Its address is
// not looked at, as qemu-user reports it a page off.
thread_local sigjmp_buf faultReturn;
thread_local volatile sig_atomic_t copying = 0;

struct sigaction before {};  // what SIGBUS did before the guard

#if defined(PATHMERE_AVX2_KERNEL)
// The pages of a mapping come to the processor as the copy first touches
// them: plain wide loads and stores keep more of them in flight than the
// library's string copy does, and the door's reads of a search are copies
// of just such pages.
__attribute__((target("avx2"))) void CopyAvx2(uint8_t* to, const uint8_t* from, size_t count) {
  constexpr size_t kStep = 4 * sizeof(__m256i);
  size_t at = 0;
  for (; at + kStep <= count; at += kStep) {
    const auto* source = reinterpret_cast<const __m256i*>(from + at);
    auto* target = reinterpret_cast<__m256i*>(to + at);
    const __m256i a = _mm256_loadu_si256(source);
    const __m256i b = _mm256_loadu_si256(source + 1);
    const __m256i c = _mm256_loadu_si256(source + 2);
    const __m256i d = _mm256_loadu_si256(source + 3);
    _mm256_storeu_si256(target, a);
    _mm256_storeu_si256(target + 1, b);
    _mm256_storeu_si256(target + 2, c);
    _mm256_storeu_si256(target + 3, d);
  }
  std::memcpy(to + at, from + at, count - at);
}
#endif

void Copy(uint8_t* to, const uint8_t* from, size_t count) {
#if defined(PATHMERE_AVX2_KERNEL)
  static const bool avx2 = cpu::KernelAvailable(cpu::Kernel::Avx2);
  if (avx2) return CopyAvx2(to, from, count);
#endif
  std::memcpy(to, from, count);
}

void OnBusError(int signal, siginfo_t* info, void*) {
  if (copying && info->si_code > 0) siglongjmp(faultReturn, 1);
  // Not ours: the handler from before takes it, a fault as the instruction
  // runs again on return, a signal sent by someone as it is sent again.
  sigaction(SIGBUS, &before, nullptr);
  if (info->si_code <= 0) raise(signal);
}

}  // namespace

bool GuardMappedCopies() {
  struct sigaction current {};
  if (sigaction(SIGBUS, nullptr, &current) != 0) return false;
  if ((current.sa_flags & SA_SIGINFO) && current.sa_sigaction == OnBusError) return true;
  struct sigaction action {};
  sigemptyset(&action.sa_mask);
  action.sa_sigaction = OnBusError;
  // Not held back while it runs: the jump out leaves the signal mask as the
  // copy found it, so no mask needs saving at each copy.
  action.sa_flags = SA_SIGINFO | SA_NODEFER;
  before = current;
  return sigaction(SIGBUS, &action, nullptr) == 0;
}

bool CopyFromMapping(uint8_t* to, const uint8_t* from, size_t count) {
  if (sigsetjmp(faultReturn, 0) != 0) {
    copying = 0;
    return false;
  }
  copying = 1;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  Copy(to, from, count);
  std::atomic_signal_fence(std::memory_order_seq_cst);
  copying = 0;
  return true;
}

}  // namespace platform
