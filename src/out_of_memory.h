// Running out of memory, which every program reports as one outcome.
#pragma once

// Whether an allocation that fails can still be reported. std::bad_alloc
// needs a little heap of its own (more than the runtime's emergency pool
// holds when that pool itself could not be had at start-up); false when not
// even that much is there, so the run should not begin.
bool room_to_report_out_of_memory();
