"""Writes examples/sample_daily.csv: three years of daily bars of one made-up instrument.

A seeded geometric random walk whose volatility follows a GARCH(1,1)-like recursion (so calm and wild
stretches cluster), with volume and turnover that rise with the size of the move. Run once; the output
is committed so the demo needs nothing but numpy.
"""
import csv
import datetime as dt
import math
import os

import numpy as np


def main():
    rng = np.random.default_rng(20240102)
    n = 780
    shares_outstanding = 850_000_000
    days = []
    d = dt.date(2022, 1, 4)
    while len(days) < n:
        if d.weekday() < 5:
            days.append(d)
        d += dt.timedelta(days=1)
    var = 0.018 ** 2
    close = 12.40
    rows = []
    base_volume = 9_500_000.0
    vol_state = 1.0
    for day in days:
        shock = rng.standard_normal()
        ret = 0.0002 + math.sqrt(var) * shock
        var = 0.000004 + 0.08 * (ret ** 2) + 0.9 * var
        prev = close
        close = round(prev * math.exp(ret), 2)
        open_ = round(prev * math.exp(0.3 * math.sqrt(var) * rng.standard_normal()), 2)
        span = abs(rng.normal(0.0, math.sqrt(var))) * prev
        high = round(max(open_, close) + span * rng.uniform(0.1, 0.9), 2)
        low = round(max(0.01, min(open_, close) - span * rng.uniform(0.1, 0.9)), 2)
        vol_state = 0.85 * vol_state + 0.15 * (1.0 + 25.0 * abs(ret)) * rng.lognormal(0.0, 0.25)
        volume = int(base_volume * vol_state)
        turnover = round(100.0 * volume / shares_outstanding, 4)
        rows.append((day.isoformat(), f"{open_:.2f}", f"{high:.2f}", f"{low:.2f}", f"{close:.2f}", volume,
                     f"{turnover:.4f}"))
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "sample_daily.csv")
    with open(path, "w", newline="") as f:
        w = csv.writer(f)
        w.writerow(["date", "open", "high", "low", "close", "volume", "turnover"])
        w.writerows(rows)


if __name__ == "__main__":
    main()
