/* The pow of the Windows build's C runtime, for the tests' references: mingw-w64 links its own pow
 * into every program, so a DLL built by the same tool chain with the module's flags carries the very
 * function the kernels call (see references.py). */
#include <math.h>

__declspec(dllexport) double runtime_pow(double x, double y) { return pow(x, y); }
