"""Many threads calling at once: each call gets its own numbers while the interpreter lock passes
between the threads' short calls, also when a thread that took it back last goes on to wait."""
import threading

import numpy as np

import talvex
from tests.support.bits import assert_bits


def test_short_calls_from_many_threads_while_one_waits():
    rng = np.random.default_rng(5)
    series = [10.0 * np.exp(np.cumsum(rng.normal(0.0, 0.01, 300 + 37 * k))) for k in range(8)]
    calls = [
        lambda c: talvex.EMA(c, 12), lambda c: talvex.MACD(c), lambda c: talvex.KDJ(c, c * 1.01, c * 0.99),
        lambda c: talvex.RSI(c), lambda c: talvex.BOLL(c), lambda c: talvex.WMA(c, 9.0),
    ]
    expected = [[call(c) for call in calls] for c in series]
    failures = []
    go, done = threading.Event(), threading.Event()

    def worker(k):
        go.wait()
        for round in range(40):
            call = (k + round) % len(calls)
            got = calls[call](series[k])
            want = expected[k][call]
            for g, w in zip(got if isinstance(got, tuple) else (got,), want if isinstance(want, tuple) else (want,)):
                try:
                    assert_bits(g, w)
                except AssertionError as e:
                    failures.append((k, call, str(e)))

    def waiter():
        # Takes the lock back after a lock-free loop, then waits without calling talvex again.
        talvex.EMA(series[0], 5)
        go.set()
        done.wait(60)

    side = threading.Thread(target=waiter)
    side.start()
    threads = [threading.Thread(target=worker, args=(k,)) for k in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(60)
    done.set()
    side.join(60)
    assert not any(t.is_alive() for t in threads + [side])
    assert failures == []
