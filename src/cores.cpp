/*
 * Asks the Linux scheduler which processors are allowed and binds or releases the calling thread;
 * other systems get stubs that report none and refuse.
 */
#include "cores.h"

#include <pthread.h>
#include <sched.h>

#include <thread>

// Affinity is Linux's; elsewhere (WebAssembly, say) the system does not
// say which processors are usable, and a thread cannot be pinned.
#ifdef __linux__

std::vector<unsigned> usable_cpus() {
  std::vector<unsigned> cpus;
  cpu_set_t set;
  CPU_ZERO(&set);
  // Zero names the calling thread, so once pinned it would see a single processor: fetch the list
  // that unpin_this_thread needs before pinning.
  if (sched_getaffinity(0, sizeof set, &set) != 0) return cpus;
  for (unsigned cpu = 0; cpu < CPU_SETSIZE; ++cpu)
    if (CPU_ISSET(cpu, &set)) cpus.push_back(cpu);
  return cpus;
}

bool pin_this_thread(unsigned cpu) {
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(cpu, &set);
  return pthread_setaffinity_np(pthread_self(), sizeof set, &set) == 0;
}

bool unpin_this_thread(const std::vector<unsigned>& cpus) {
  cpu_set_t set;
  CPU_ZERO(&set);
  for (unsigned cpu : cpus) CPU_SET(cpu, &set);
  return pthread_setaffinity_np(pthread_self(), sizeof set, &set) == 0;
}

#else

std::vector<unsigned> usable_cpus() { return {}; }
bool pin_this_thread(unsigned) { return false; }
bool unpin_this_thread(const std::vector<unsigned>&) { return false; }

#endif

unsigned usable_cores() {
  const size_t cpus = usable_cpus().size();
  if (cpus > 0) return static_cast<unsigned>(cpus);
  // Reached when no mask could be read; hardware_concurrency may itself give 0 for unknown, hence
  // the floor of 1.
  const unsigned all = std::thread::hardware_concurrency();
  return all > 0 ? all : 1;
}
