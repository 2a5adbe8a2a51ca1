"""What the test modules share; they import from here and from no other test module.

references.py        the slow rules several areas use (division, roundings, rolling mean, EMA, SMA,
                     extremes, deviations, least squares, R squared, the C library's pow)
slow_indicators.py   the slow references of the bands, oscillators and average-based trend indicators
slow_momentum.py     the slow references of the momentum, volume, directional and range indicators
bars.py              random series and bars, drawn in a fixed order from the generator given
bits.py              bit-for-bit comparison of arrays and tuples of arrays
errors.py            the exact-error check and the traceback names
numpy_proxy.py       numpy behind a proxy, for the calls that take no fast path
threads.py           whether a kernel runs without the interpreter lock
bridge.py            where the build left the bridge's host, plug-ins and test program
examples/            example calls of every function, one module an area
"""
