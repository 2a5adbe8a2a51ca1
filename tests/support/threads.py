"""Whether a kernel runs without the interpreter lock, seen from the thread that waits for it."""
import threading
import time


def iterations_while(call, lead=0.0):
    """How often this thread runs while `call` runs in another: many times only without the lock.
    `lead`: seconds of Python work in the other thread before the call, by which this thread waits
    for the lock."""
    started = threading.Event()
    returned = []

    def work():
        started.set()
        end = time.perf_counter() + lead
        while time.perf_counter() < end:
            pass
        call()
        returned.append(True)

    t = threading.Thread(target=work)
    t.start()
    started.wait()
    # Counted until the call returns, not until the thread ends: an ending thread lets go of the
    # lock before it is seen to have ended (Python 3.13), and a busy machine may leave it waiting there.
    count = 0
    while not returned:
        count += 1
    t.join()
    return count
