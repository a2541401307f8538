// The wall clock as the records store it: seconds since the Unix epoch, with fractions.
#pragma once

namespace plivek {

double wall_clock_seconds();

}  // namespace plivek
