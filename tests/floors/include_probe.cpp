// Compiled with one floor's include path by the floors tests: includes the
// header the test names (TOVIMAR_PROBE_HEADER, a quoted name).
#include TOVIMAR_PROBE_HEADER
