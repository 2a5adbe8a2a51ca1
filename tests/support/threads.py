"""Whether a kernel runs without the interpreter lock, seen from the thread that waits for it."""
import threading


def iterations_while(call):
    """How often this thread runs while `call` runs in another: many times only without the lock."""
    started = threading.Event()

    def work():
        started.set()
        call()

    t = threading.Thread(target=work)
    t.start()
    started.wait()
    count = 0
    while t.is_alive():
        count += 1
    t.join()
    return count
