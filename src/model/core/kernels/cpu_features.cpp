// Processor detection for the kernel dispatch. CPUID says what the processor implements; for
// AVX2 the operating system must also have enabled the saving of XMM and YMM state (XGETBV),
// or the upper register halves would be lost on a context switch, and for AVX-512 that of the
// ZMM and mask registers as well.
#include "model/core/kernels/cpu_features.h"

#include <cstdint>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace zarvo {
namespace {

#if defined(__x86_64__) || defined(__i386__)

constexpr uint32_t kLeafBasic = 1;
constexpr uint32_t kLeafExtended = 7;
constexpr uint32_t kEdxSse2 = 1u << 26;
constexpr uint32_t kEcxOsxsave = 1u << 27;
constexpr uint32_t kEcxAvx = 1u << 28;
constexpr uint32_t kEbxAvx2 = 1u << 5;
constexpr uint32_t kEbxAvx512F = 1u << 16;
constexpr uint32_t kEbxAvx512BW = 1u << 30;
// XCR0 bits 1 and 2: the OS saves SSE and AVX (upper YMM) state.
constexpr uint64_t kXcr0SseAvx = 0x6;
// XCR0 bits 5 to 7: the mask registers, the upper halves of ZMM0-15 and ZMM16-31.
constexpr uint64_t kXcr0Avx512 = 0xE0;

struct CpuidRegisters {
    uint32_t eax = 0, ebx = 0, ecx = 0, edx = 0;
};

bool cpuid(uint32_t leaf, uint32_t subleaf, CpuidRegisters& r) {
    return __get_cpuid_count(leaf, subleaf, &r.eax, &r.ebx, &r.ecx, &r.edx) != 0;
}

// Encoded by hand so that this file needs no -mxsave; only called once OSXSAVE is known set.
uint64_t read_xcr0() {
    uint32_t low = 0, high = 0;
    __asm__ volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
    return (static_cast<uint64_t>(high) << 32) | low;
}

CpuFeatures detect() {
    CpuFeatures features;
    CpuidRegisters basic;
    if (!cpuid(kLeafBasic, 0, basic)) return features;
    features.sse2 = (basic.edx & kEdxSse2) != 0;
    const bool has_xgetbv = (basic.ecx & kEcxOsxsave) != 0 && (basic.ecx & kEcxAvx) != 0;
    const uint64_t xcr0 = has_xgetbv ? read_xcr0() : 0;
    const bool os_saves_ymm = (xcr0 & kXcr0SseAvx) == kXcr0SseAvx;
    const bool os_saves_zmm = os_saves_ymm && (xcr0 & kXcr0Avx512) == kXcr0Avx512;
    CpuidRegisters extended;
    if (os_saves_ymm && static_cast<uint32_t>(__get_cpuid_max(0, nullptr)) >= kLeafExtended &&
        cpuid(kLeafExtended, 0, extended)) {
        features.avx2 = (extended.ebx & kEbxAvx2) != 0;
        features.avx512 = os_saves_zmm && (extended.ebx & kEbxAvx512F) != 0 && (extended.ebx & kEbxAvx512BW) != 0;
    }
    return features;
}

#else

CpuFeatures detect() { return CpuFeatures{}; }

#endif

}  // namespace

const CpuFeatures& cpu_features() {
    static const CpuFeatures features = detect();
    return features;
}

}  // namespace zarvo
