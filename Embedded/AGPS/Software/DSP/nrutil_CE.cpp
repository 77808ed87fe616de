/*
 * Builds arrays with a chosen first index on flat memory blocks by handing out pointers that are
 * shifted back from the data. What vector and dmatrix allocate goes back through free_vector and
 * free_dmatrix, which recover the start of the block from the pointer. An arena matrix owns
 * nothing: it lasts as long as the caller's memory and has no free routine.
 */
#include "nrutil_CE.h"

#include <cstdint>

#include "NvLog.h"
#include "NvMemory.h"

namespace {

// Address arithmetic on integers: a row pointer may legitimately point just
// before its row, and a wrap to address 0 must be detectable.
template <typename T>
T* AtAddress(uintptr_t address) {
    return reinterpret_cast<T*>(address);
}

}  // namespace

int32_t* vector(int32_t lo, int32_t hi) {
    // The 64-bit difference cannot overflow, and the size test keeps the later cast to uint32_t
    // exact. The 2 covers the inclusive upper bound and one spare slot in front: vector(1, 3)
    // takes 4 slots, 16 bytes, with v[1] at byte 4.
    const int64_t slots = static_cast<int64_t>(hi) - lo + 2;
    if (hi < lo || slots * 4 > static_cast<int64_t>(UINT32_MAX)) {
        NvLogTrace(NVLOG_ERROR, NVLOG_MODULE_SP, "", "aVm,%i,%i", lo, hi);
        return nullptr;
    }
    void* block = nullptr;
    if (NvMemoryAllocate(&block, static_cast<uint32_t>(slots * 4), "DSP", "vector", __FILE__,
                         __LINE__) < 0 ||
        block == nullptr) {
        NvLogTrace(NVLOG_ERROR, NVLOG_MODULE_SP, "", "aVm,%i,%i", lo, hi);
        return nullptr;
    }
    // v[lo] is the block's second slot.
    return AtAddress<int32_t>(reinterpret_cast<uintptr_t>(block) + 4 -
                              static_cast<intptr_t>(lo) * 4);
}

// Undoes the shift made by vector, so lo must be the value used there; hi plays no part.
NvStatus free_vector(int32_t* v, int32_t lo, int32_t /*hi*/) {
    void* block = nullptr;
    if (v != nullptr) {
        block = AtAddress<void>(reinterpret_cast<uintptr_t>(v) + static_cast<intptr_t>(lo) * 4 - 4);
    }
    return NvMemoryFree(&block, __FILE__, __LINE__);
}

double** dmatrix(int32_t nrl, int32_t nrh, int32_t ncl, int32_t nch) {
    if (nrl < 0 || nrl > 1 || ncl < 0 || ncl > 1 || nrh < nrl || nch < ncl) {
        NvLogTrace(NVLOG_ERROR, NVLOG_MODULE_SP, "", "aVl");
        return nullptr;
    }
    const uint64_t rows = static_cast<uint64_t>(nrh) - nrl + 1;
    const uint64_t cols = static_cast<uint64_t>(nch) - ncl + 1;
    // Row table (slots 0..nrh), 8 spare bytes, then the rows back to back.
    const uint64_t table = (static_cast<uint64_t>(nrh) + 1) * sizeof(double*);
    const uint64_t size = table + 8 + 8 * rows * cols;
    void* block = nullptr;
    if (size > UINT32_MAX ||
        NvMemoryAllocate(&block, static_cast<uint32_t>(size), "DSP", "dmatrix", __FILE__,
                         __LINE__) < 0 ||
        block == nullptr) {
        NvLogTrace(NVLOG_ERROR, NVLOG_MODULE_SP, "", "aVl");
        return nullptr;
    }
    double** m = static_cast<double**>(block);
    const uintptr_t first = reinterpret_cast<uintptr_t>(block) + table + 8;  // element (nrl, ncl)
    for (int32_t i = nrl; i <= nrh; ++i) {
        // Shifting by ncl makes m[i][ncl] the first element of its row. With 8-byte pointers
        // dmatrix(1, 3, 1, 3) has a 32-byte table and data from byte 40, so m[1][1] is at 40 and
        // m[2][1] at 64.
        m[i] = AtAddress<double>(first + 8 * (static_cast<uint64_t>(i - nrl) * cols) -
                                 8 * static_cast<uint64_t>(ncl));
    }
    return m;
}

// The bounds are not needed because m is itself the start of the block.
NvStatus free_dmatrix(double** m, int32_t, int32_t, int32_t, int32_t) {
    void* block = m;
    return NvMemoryFree(&block, __FILE__, __LINE__);
}

double** NvNrArenaMatrix(int32_t rows, int32_t cols, void* arena) {
    if (arena == nullptr) {
        NvLogTrace(NVLOG_ERROR, NVLOG_MODULE_SP, "", "aVk");
        return nullptr;
    }
    double** m = static_cast<double**>(arena);
    uintptr_t row = reinterpret_cast<uintptr_t>(arena) +
                    static_cast<uintptr_t>(32 * static_cast<intptr_t>(rows));
    // Row pointers are not shifted here, so m[i][1] lies 8 bytes into its row, which is why
    // NvNrArenaBytes adds 8: a 2 x 3 matrix ends at 64 + 48 + 8 = 120. The first pointer is
    // written before rows is tested, so rows must be at least 1.
    for (int32_t i = 1;; ++i) {
        if (row == 0) {
            NvLogTrace(NVLOG_ERROR, NVLOG_MODULE_SP, "", "aVj,%i", i);
            return nullptr;
        }
        m[i] = AtAddress<double>(row);
        if (i >= rows) break;
        row += static_cast<uintptr_t>(8 * static_cast<intptr_t>(cols));
    }
    return m;
}
