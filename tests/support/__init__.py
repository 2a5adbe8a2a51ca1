"""What the test modules share: slow references, the exact-error checks, the random bars, the
bit-for-bit comparison and where the build left the bridge's programs."""
