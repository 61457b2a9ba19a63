#include "out_of_memory.h"

#include <cstdlib>

bool room_to_report_out_of_memory() {
  // Freed at once: the allocator keeps the heap it grew for it, from which
  // a later exception object is taken when nothing else can be had. The
  // volatile keeps the pair from being optimised away.
  void* volatile room = std::malloc(4096);
  if (!room) return false;
  std::free(room);
  return true;
}
