// How many cores this process may run on, and keeping a thread on one.
#pragma once

#include <vector>

// The processors of this process's affinity mask (what taskset, a
// container's CPU set or a batch scheduler allows), not every core of the
// machine; at least 1.
unsigned usable_cores();

// Those processors' numbers, in increasing order; empty where the system
// does not say.
std::vector<unsigned> usable_cpus();

// Keeps the calling thread on one processor, or lets it run on all of
// `cpus` again; false where the system refuses, which changes nothing.
bool pin_this_thread(unsigned cpu);
bool unpin_this_thread(const std::vector<unsigned>& cpus);
