// How many cores this process may run on.
#pragma once

// The processors of this process's affinity mask (what taskset, a
// container's CPU set or a batch scheduler allows), not every core of the
// machine; at least 1.
unsigned usable_cores();
