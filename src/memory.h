// How much memory this process may have, and how a message shows it.
#pragma once

#include <cstdint>
#include <string>

// The machine's memory, or less under a limit (RLIMIT_AS, RLIMIT_DATA).
uint64_t memory_available();

// Bytes as GiB with one decimal, as messages give them.
std::string bytes_text(uint64_t bytes);
