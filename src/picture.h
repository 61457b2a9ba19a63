// The field as a PNG picture, in the colours of the rule file's @COLORS.
#pragma once

#include "field.h"
#include "output.h"

// False when this build has no libpng.
bool png_supported();

// `scale` pixels a cell, over the cells the RLE covers: the whole torus,
// or the live box on the plane (one empty cell when none lives). False on a
// write error or when libpng is missing.
bool write_png(Output& out, const Field& field, unsigned scale);
