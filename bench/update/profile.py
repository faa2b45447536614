#!/usr/bin/env python3
"""Where the time of an update goes, from a trace of update_bench (TM84D_TRACE, base/trace.h).

Usage: TM84D_TRACE=/tmp/t update_bench 1 quiet; bench/update/profile.py /tmp/t

The wire's floor is one report per 1 ms frame. Every report the panel takes later than one
frame after the one before adds to the update's time over the floor; that time is split into
the part where the report had not yet reached the panel (the program, the library or the bus
was late) and the part where the panel's own pacing took it late. The late parts between two
requests are traced back along the request's way: ack back to the library, the request ended,
the next request placed (when it did not wait in the link already), taken by the worker,
framed, and on the bus.
"""
import sys
from collections import defaultdict

FRAME = 1_000_000  # ns


def load(path):
    events = []
    with open(path) as f:
        for line in f:
            ns, name = line.split()
            events.append((int(ns), name))
    events.sort()
    return events


def requests_of(events):
    """Requests in the order the worker took them: each a dict of its points' times, reports as
    lists. The n-th request placed is the n-th taken: the UI thread may place the next block
    while the one before is still on the wire, so "placed" does not start a request."""
    placed = [ns for ns, name in events if name == "placed"]
    out = []
    cur = None
    for ns, name in events:
        if name == "taken":
            cur = {"taken": ns, "calls": [], "backs": [], "arrived": [], "taken_wire": [], "acked": []}
            out.append(cur)
        elif cur is None:
            continue
        elif name == "report_call":
            cur["calls"].append(ns)
        elif name == "report_back":
            cur["backs"].append(ns)
        elif name == "wire_arrived":
            cur["arrived"].append(ns)
        elif name == "wire_taken":
            cur["taken_wire"].append(ns)
        elif name == "wire_acked":
            cur["acked"].append(ns)
        elif name == "freed":
            cur.setdefault(name, ns)
    for r, p in zip(out, placed):
        r["placed"] = p
    return [r for r in out if r["calls"] and "freed" in r and "placed" in r
            and len(r["taken_wire"]) == len(r["calls"]) == len(r["acked"]) == len(r["backs"])]


def longest_run(reqs, gap_ns=50_000_000):
    """The update: the longest run of requests each taken soon after the one before was freed."""
    best, start = (0, 0), 0
    for i in range(1, len(reqs) + 1):
        if i == len(reqs) or reqs[i]["taken"] - reqs[i - 1]["freed"] > gap_ns:
            if i - start > best[1] - best[0]:
                best = (start, i)
            start = i
    return reqs[best[0]:best[1]]


def main():
    events = load(sys.argv[1])
    reqs = longest_run(requests_of(events))
    reports = sum(len(r["calls"]) for r in reqs)
    span = reqs[-1]["taken_wire"][-1] - reqs[0]["taken_wire"][0]
    floor = (reports - 1) * FRAME
    within = defaultdict(int)   # late parts inside a packet
    between = defaultdict(int)  # late parts at the first report of a request
    segs = defaultdict(int)     # durations along the way from one request to the next
    n_between = 0
    waiting = 0  # transitions where the next request already waited in the link
    prev_taken = None
    prev = None
    for r in reqs:
        for i, (arr, tak) in enumerate(zip(r["arrived"], r["taken_wire"])):
            if prev_taken is not None:
                due = prev_taken + FRAME
                late = max(0, arr - due)
                pacing = tak - max(arr, due)
                where = between if i == 0 else within
                where["report reached the panel late"] += late
                where["panel's pacing took it late"] += pacing
            prev_taken = tak
        if prev is not None:
            n_between += 1
            segs["frame start to acknowledgement sent (the simulator waking late)"] += prev["acked"][-1] - prev["taken_wire"][-1]
            segs["acknowledgement back to the worker (bus, library)"] += prev["backs"][-1] - prev["acked"][-1]
            segs["library back to the request ended (worker: result kept, next one moved in)"] += prev["freed"] - prev["backs"][-1]
            # Zero when the next request was already waiting in the link; else the UI thread's
            # round trip (the writer woken, the result checked, the bar, the next block placed).
            segs["ended to the next one placed (only when it was not waiting yet)"] += max(0, r["placed"] - prev["freed"])
            segs["to the next one taken by the worker"] += r["taken"] - max(r["placed"], prev["freed"])
            segs["taken to first report out (framing)"] += r["calls"][0] - r["taken"]
            waiting += r["placed"] < prev["freed"]
            segs["report out to the panel (library and bus)"] += r["arrived"][0] - r["calls"][0]
        prev = r
    over = span - floor
    print(f"{len(reqs)} requests, {reports} reports; first to last report taken {span/1e6:.1f} ms, "
          f"floor {floor/1e6:.1f} ms, over the floor {over/1e6:.1f} ms ({span/floor:.4f})")
    starts = [ns for ns, name in events if name == "run_start" and ns <= reqs[0]["placed"]]
    ends = [ns for ns, name in events if name == "run_end" and ns >= reqs[-1]["taken_wire"][-1]]
    if starts and ends:
        run = ends[0] - starts[-1]
        print(f"the measured run, click to cmd_finish seen: {run/1e6:.1f} ms against a floor of "
              f"{(reports + 1) * FRAME/1e6:.0f} ms ({run/((reports + 1) * FRAME):.4f})")
        print(f"  click to the first block placed (file dialog, reading and checking the package): "
              f"{(reqs[0]['placed'] - starts[-1])/1e6:.1f} ms")
        print(f"  first block placed to its first report's frame: {(reqs[0]['taken_wire'][0] - reqs[0]['placed'])/1e6:.2f} ms")
        print(f"  last block's last frame to cmd_finish seen by the run: "
              f"{(ends[0] - reqs[-1]['taken_wire'][-1])/1e6:.1f} ms")
    print("over the floor, by where the wire waited:")
    for label, table in (("inside a packet", within), ("between requests", between)):
        for k, v in table.items():
            print(f"  {label}: {k}: {v/1e6:.1f} ms")
    print(f"the way from one request's last report to the next one's first ({n_between} times), "
          f"mean per transition; up to one frame of it is hidden by the wire's own pace:")
    total = 0
    for k, v in segs.items():
        total += v
        print(f"  {k}: {v/n_between/1e3:.1f} us")
    print(f"  whole way: {total/n_between/1e3:.1f} us")
    print(f"  the next request already waited in the link at {waiting} of {n_between} transitions")
    inner = [(r["taken_wire"][i], r["acked"][i], r["backs"][i], r["calls"][i + 1], r["arrived"][i + 1])
             for r in reqs for i in range(len(r["calls"]) - 1)]
    if inner:
        print(f"inside a packet, from one report's frame to the next report at the panel ({len(inner)} times), mean:")
        for label, a, b in (("frame start to acknowledgement sent (the simulator waking late)", 0, 1),
                            ("acknowledgement back to the worker (bus, library)", 1, 2),
                            ("worker: next report handed to the library", 2, 3),
                            ("report out to the panel (library and bus)", 3, 4)):
            print(f"  {label}: {sum(t[b] - t[a] for t in inner) / len(inner) / 1e3:.1f} us")


main()
