/* Test tooling for wine 8.0, not part of talvex: wine's ucrtbase.dll exports crealf, cimagf, creal and
 * cimag as stubs that abort when called, and numpy 2 calls them while importing. This DLL is named
 * ucrtbase.dll, defines the four, and forwards every other export to a renamed copy of wine's own
 * (ucrtbase_wine.dll; see build_ucrtbase.sh). Loaded beside python.exe with
 * WINEDLLOVERRIDES=ucrtbase=n,b. It links no C runtime of its own. */

/* The C runtime's complex types: two floats (8 bytes, passed in a register) and two doubles
 * (16 bytes, passed by address under the x64 calling convention; the compiler does both). */
typedef struct { float v[2]; } fcomplex;
typedef struct { double v[2]; } dcomplex;

float gap_crealf(fcomplex z) { return z.v[0]; }
float gap_cimagf(fcomplex z) { return z.v[1]; }
double gap_creal(dcomplex z) { return z.v[0]; }
double gap_cimag(dcomplex z) { return z.v[1]; }

int __stdcall gap_entry(void *module, unsigned long reason, void *reserved)
{
    (void)module; (void)reason; (void)reserved;
    return 1;
}
