/*
 * Holds the one process-wide pointer to the flows' table; release and acquire make a table filled
 * before the install visible to the thread that fetches it.
 */
#include "NvFmFlowEntries.h"

#include <atomic>

namespace {

std::atomic<const SNvFmFlowEntries*> gEntries{nullptr};

}  // namespace

void NvFmFlowEntriesInstall(const SNvFmFlowEntries* entries) {
    gEntries.store(entries, std::memory_order_release);
}

const SNvFmFlowEntries* NvFmFlowEntries() {
    return gEntries.load(std::memory_order_acquire);
}
