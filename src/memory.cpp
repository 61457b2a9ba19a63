/*
 * Takes the machine's physical memory as the starting figure and lowers it to what the soft
 * address-space and data limits leave, given the use read from /proc/self/statm. A second,
 * independent function turns byte counts into text.
 */
#include "memory.h"

#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <utility>

namespace {

// The address space the pool's threads map for their stacks.
uint64_t thread_stack_bytes(unsigned threads) {
  // This 8 MiB stands only when the default thread attributes cannot be read.
  size_t stack = size_t{8} << 20;
  pthread_attr_t attr;
  if (pthread_getattr_default_np(&attr) == 0) {
    pthread_attr_getstacksize(&attr, &stack);
    pthread_attr_destroy(&attr);
  }
  // The calling thread has its stack already: 4 threads count 3 stacks, and 0 threads count none
  // instead of wrapping.
  return uint64_t{threads > 0 ? threads - 1 : 0} * (stack + 4096);
}

}  // namespace

uint64_t memory_available(unsigned threads) {
  uint64_t total = static_cast<uint64_t>(sysconf(_SC_PHYS_PAGES)) * static_cast<uint64_t>(sysconf(_SC_PAGE_SIZE));
  uint64_t mapped = 0, data = 0, unused = 0;
  if (FILE* statm = std::fopen("/proc/self/statm", "re")) {
    const auto page = static_cast<uint64_t>(sysconf(_SC_PAGE_SIZE));
    // Both figures are in pages; a short read zeroes them, so nothing counts as used.
    if (std::fscanf(statm, "%" SCNu64 " %" SCNu64 " %" SCNu64 " %" SCNu64 " %" SCNu64 " %" SCNu64, &mapped, &unused,
                    &unused, &unused, &unused, &data) != 6)
      mapped = data = 0;
    mapped *= page;
    data *= page;
    std::fclose(statm);
  }
  for (auto [resource, used] :
       {std::pair{RLIMIT_AS, mapped + thread_stack_bytes(threads)}, std::pair{RLIMIT_DATA, data}}) {
    rlimit limit;
    // Use at or above the limit gives 0, as the unsigned difference would wrap.
    if (getrlimit(resource, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
      total = std::min<uint64_t>(total, limit.rlim_cur > used ? limit.rlim_cur - used : 0);
  }
  return total;
}

std::string bytes_text(uint64_t bytes) {
  char text[32];
  if (bytes < (uint64_t{1} << 30))
    std::snprintf(text, sizeof text, "%.1f MiB", static_cast<double>(bytes) / (1u << 20));
  else
    std::snprintf(text, sizeof text, "%.1f GiB", static_cast<double>(bytes) / (1u << 30));
  return text;
}
