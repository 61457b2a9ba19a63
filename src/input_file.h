// Reading an input whole: a pattern, a results file, standard input.
#pragma once

#include <string>

// Appends everything up to the end of the descriptor, resuming after
// interrupts; false, with errno set, on a read error.
bool read_all(int fd, std::string& text);
