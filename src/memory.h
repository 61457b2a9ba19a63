// How much memory this process may have, and how a message shows it.
#pragma once

#include <cstdint>
#include <string>

// The memory this process may still have for a run of `threads` threads:
// the machine's, or under a limit on its address space or data what the
// limit leaves of what it already maps (and, for the address space, of
// the threads' stacks).
uint64_t memory_available(unsigned threads = 1);

// Bytes as MiB, or GiB from 1 GiB, with one decimal, as messages give them.
std::string bytes_text(uint64_t bytes);
