#!/usr/bin/env python3
# SPDX-License-Identifier: AGPL-3.0-or-later
"""Times merges of one set of inputs by several tools, runs interleaved, and prints a table.

Usage: merge_runs.py TITLE RUNS OUTPUT INPUT... with the tools' command lines in the TOOLS environment
variable, one per line as "name|command words", where {out} stands for the output path and {in} for the
inputs (expanded to one word each). Each run reports wall time, processor time (user + system, children
included), peak memory (largest resident set) and the bytes the process read through read calls (its
"rchar" counted by the kernel: every input byte it asked for, cached or not). The table shows the
median of each over the runs, the spread (lowest–highest) of the two times, and each tool's ratios to
mutool's times and to qpdf's memory: the ratio of the medians, and the spread of the ratios of the single
rounds (each round runs every tool once, one after the other).
"""
import os
import statistics
import subprocess
import sys
import time


def run_once(argv):
    start = time.monotonic()
    with open(os.devnull, "wb") as null:
        proc = subprocess.Popen(argv, stdout=null, stderr=subprocess.PIPE)
        # Wait without reaping, so the finished process's read count is still there to read.
        os.waitid(os.P_PID, proc.pid, os.WEXITED | os.WNOWAIT)
        wall = time.monotonic() - start
        rchar = 0
        with open(f"/proc/{proc.pid}/io") as io:
            for line in io:
                if line.startswith("rchar:"):
                    rchar = int(line.split()[1])
        _, status, usage = os.wait4(proc.pid, 0)
        err = proc.stderr.read().decode(errors="replace")
        proc.stderr.close()
        proc.returncode = os.waitstatus_to_exitcode(status)
    if proc.returncode != 0:
        sys.exit(f"{argv[0]} failed ({proc.returncode}): {err}")
    return wall, usage.ru_utime + usage.ru_stime, usage.ru_maxrss / 1024, rchar


def main():
    title, runs, out, inputs = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4:]
    tools = []
    for line in os.environ["TOOLS"].strip().splitlines():
        name, cmd = line.split("|", 1)
        argv = []
        for word in cmd.split():
            if word == "{in}":
                argv += inputs
            else:
                argv.append(word.replace("{out}", out))
        tools.append((name, argv))
    size = sum(os.path.getsize(p) for p in inputs)
    # One untimed round warms the page cache for every tool alike.
    for _, argv in tools:
        run_once(argv)
    samples = {name: [] for name, _ in tools}
    for _ in range(runs):
        for name, argv in tools:
            samples[name].append(run_once(argv))
    os.remove(out)

    med = {n: [statistics.median(s[i] for s in v) for i in range(4)] for n, v in samples.items()}
    ref_t = med.get("mutool", med[tools[0][0]])
    ref_m = med.get("qpdf", med[tools[0][0]])[2]
    print(f"\n{title}: {len(inputs)} files, {size / 1e6:.1f} MB, {runs} interleaved runs each")
    ref_name = "mutool" if "mutool" in samples else tools[0][0]
    print(f"{'tool':<16} {'wall s':>7} {'spread':>13} {'/mutool':>7} {'spread':>11} {'cpu s':>7} {'spread':>13} "
          f"{'/mutool':>7} {'peak MB':>8} {'/qpdf':>6} {'read MB':>8} {'x input':>7}")
    for name, _ in tools:
        w, c, m, r = med[name]
        ws = [s[0] for s in samples[name]]
        cs = [s[1] for s in samples[name]]
        ratios = [a[0] / b[0] for a, b in zip(samples[name], samples[ref_name])]
        print(f"{name:<16} {w:7.3f} {min(ws):6.2f}–{max(ws):<6.2f} {w / ref_t[0]:7.2f} "
              f"{min(ratios):5.2f}–{max(ratios):<5.2f} {c:7.3f} "
              f"{min(cs):6.2f}–{max(cs):<6.2f} {c / ref_t[1]:7.2f} {m:8.1f} {m / ref_m:6.2f} {r / 1e6:8.1f} "
              f"{r / size:7.2f}")


if __name__ == "__main__":
    main()
