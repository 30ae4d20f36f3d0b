#!/usr/bin/env python3
"""Measures ipv4-enum against the system-call floor and prints the figures.

    python3 bench/run_benchmarks.py [--build build] [--pairs 7] [--window 2]

Needs the Release build (with bench/), valgrind for the instruction and
allocation counts, and Google Benchmark for the micro-benchmarks; a part
whose tool is missing is reported as skipped.

1. Throughput: the program and the floor run alternately, A B A B, each for
   a fixed window after its start-up, and the write calls each made in the
   window are read from /proc/PID/io (syscw). The ratio is program / floor,
   per pair, with its median and spread; the floor against itself shows the
   noise of the measurement.
2. User-space instructions per address line under callgrind, from a
   time-boxed run, start-up included.
3. Peak resident memory of a choice-2 run, and the heap allocations of two
   runs of different lengths under memcheck.
4. The micro-benchmarks of the pieces.
"""

import argparse
import os
import re
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

START_UP = 0.3  # seconds left to the program to read its choice and begin
PIN = None  # the CPU the measured programs run on, if pinned


def pinned(cpu):
    """A preexec_fn that gives the child SIGINT's default action (a shell may
    have started this script with it ignored, and the program keeps what it
    inherits) and pins it to `cpu` if one is given."""
    def prepare():
        signal.signal(signal.SIGINT, signal.SIG_DFL)
        if cpu is not None:
            os.sched_setaffinity(0, {cpu})
    return prepare


def read_syscw(pid):
    with open(f"/proc/{pid}/io") as io:
        for line in io:
            if line.startswith("syscw:"):
                return int(line.split()[1])
    raise RuntimeError("no syscw")


def read_hwm(pid):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])  # KiB
    return 0


class target:
    """Where standard output goes: /dev/null, a file or a pipe to a reader."""

    def __init__(self, kind, folder):
        self.kind = kind
        self.folder = folder
        self.reader = None
        self.out = None

    def open(self):
        if self.kind == "null":
            self.out = open(os.devnull, "wb")
            return self.out
        if self.kind == "file":
            self.out = open(os.path.join(self.folder, "stdout.txt"), "wb")
            return self.out
        self.reader = subprocess.Popen(["cat"], stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                                       preexec_fn=pinned(None if PIN is None else PIN + 1))
        return self.reader.stdin

    def close(self):
        if self.out is not None:
            self.out.close()
            self.out = None
        if self.reader is not None:
            self.reader.stdin.close()
            self.reader.wait()
            self.reader = None
        for name in ("stdout.txt", "IpRange.txt", "floor.txt"):
            path = os.path.join(self.folder, name)
            if os.path.exists(path):
                os.remove(path)


def measure(command, stdin_text, out_kind, folder, window, want_hwm=False):
    """Starts `command`, counts its writes in the window; returns writes/s."""
    sink = target(out_kind, folder)
    stdout = sink.open()
    process = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=stdout,
                               stderr=subprocess.DEVNULL, cwd=folder, preexec_fn=pinned(PIN))
    process.stdin.write(stdin_text)
    process.stdin.close()
    time.sleep(START_UP)
    w0, t0 = read_syscw(process.pid), time.monotonic()
    time.sleep(window)
    w1, t1 = read_syscw(process.pid), time.monotonic()
    hwm = read_hwm(process.pid) if want_hwm else 0
    process.send_signal(signal.SIGINT)
    process.wait()
    sink.close()
    return (w1 - w0) / (t1 - t0), hwm


def side_by_side(a, b, out_kind, folder, pairs, window):
    """A B A B ...: returns the rates of both and the ratios a / b."""
    rates_a, rates_b, ratios = [], [], []
    for _ in range(pairs):
        ra, _ = measure(a[0], a[1], out_kind, folder, window)
        rb, _ = measure(b[0], b[1], out_kind, folder, window)
        rates_a.append(ra)
        rates_b.append(rb)
        ratios.append(ra / rb)
    return rates_a, rates_b, ratios


def callgrind_per_line(program, choice, folder, seconds):
    """Instructions per address line of a time-boxed run under callgrind."""
    out_file = os.path.join(folder, "callgrind.out")
    stdout_path = os.path.join(folder, "stdout.txt")
    with open(stdout_path, "wb") as stdout:
        process = subprocess.Popen(
            ["valgrind", "--tool=callgrind", f"--callgrind-out-file={out_file}", program],
            stdin=subprocess.PIPE, stdout=stdout, stderr=subprocess.DEVNULL, cwd=folder,
            preexec_fn=pinned(None))
        process.stdin.write(choice)
        process.stdin.close()
        time.sleep(seconds)
        process.send_signal(signal.SIGINT)
        process.wait()
    total = None
    with open(out_file) as data:
        for line in data:
            if line.startswith("summary:") or line.startswith("totals:"):
                total = int(line.split()[1])
    with open(stdout_path, "rb") as out:
        text = out.read()
    # Address lines are those after the prompt: the first one is 0.0.0.0.
    first = text.find(b"\r\n\r\n\r\n0.0.0.0\r\n")
    lines = text.count(b"\n", first + 6) if first >= 0 else 0
    for name in ("stdout.txt", "IpRange.txt", "callgrind.out"):
        path = os.path.join(folder, name)
        if os.path.exists(path):
            os.remove(path)
    return total, lines


def heap_allocations(program, folder, seconds):
    """The allocation count memcheck reports for a choice-2 run."""
    log = os.path.join(folder, "memcheck.txt")
    process = subprocess.Popen(["valgrind", "--tool=memcheck", f"--log-file={log}", program],
                               stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL, cwd=folder, preexec_fn=pinned(None))
    process.stdin.write(b"2\n")
    process.stdin.close()
    time.sleep(seconds)
    process.send_signal(signal.SIGINT)
    process.wait()
    with open(log, "rb") as report:
        err = report.read()
    os.remove(log)
    os.remove(os.path.join(folder, "IpRange.txt"))
    match = re.search(rb"total heap usage: ([\d,]+) allocs", err)
    return int(match.group(1).replace(b",", b"")) if match else None


def summary(values):
    return f"{statistics.median(values):.3f} ({min(values):.3f} to {max(values):.3f})"


def rate_summary(values):
    return f"{statistics.median(values) / 1e6:.3f} M/s"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default="build")
    parser.add_argument("--pairs", type=int, default=7)
    parser.add_argument("--window", type=float, default=2.0)
    parser.add_argument("--callgrind-seconds", type=float, default=20.0)
    parser.add_argument("--cpu", type=int, default=None,
                        help="pin the measured programs to this CPU (the reader goes next to it)")
    parser.add_argument("--into", action="append", default=[],
                        help="measure throughput only into these: null, file or pipe")
    parser.add_argument("--skip", action="append", default=[],
                        help="throughput, callgrind, memory or micro")
    args = parser.parse_args()
    global PIN
    PIN = args.cpu

    program = os.path.abspath(os.path.join(args.build, "ipv4-enum"))
    floor = os.path.abspath(os.path.join(args.build, "bench", "floor"))
    micro = os.path.abspath(os.path.join(args.build, "bench", "micro_benchmarks"))
    for path in (program, floor):
        if not os.access(path, os.X_OK):
            sys.exit(f"{path} is missing: build the Release build first")
    # The files go to a folder on the same disk as the build.
    folder = tempfile.mkdtemp(prefix="bench-", dir=os.path.abspath(args.build))
    have_valgrind = shutil.which("valgrind") is not None

    try:
        if "throughput" not in args.skip:
            print(f"## Throughput: write calls per second, {args.pairs} pairs of "
                  f"{args.window:g} s windows, median (spread)\n")
            print("| run | into | ipv4-enum | floor | ratio ipv4-enum / floor | floor / floor |")
            print("|---|---|---|---|---|---|")
            runs = [("choice 1", ([program], b"1\n"), ([floor], b""), ["null", "file", "pipe"]),
                    ("choice 2", ([program], b"2\n"), ([floor, "2", "IpRange.txt"], b""),
                     ["null", "file"])]
            for name, ours, theirs, kinds in runs:
                for kind in kinds:
                    if args.into and kind not in args.into:
                        continue
                    a, b, ratios = side_by_side(ours, theirs, kind, folder, args.pairs, args.window)
                    _, _, noise = side_by_side(theirs, theirs, kind, folder, args.pairs, args.window)
                    print(f"| {name} | {kind} | {rate_summary(a)} | {rate_summary(b)} | "
                          f"{summary(ratios)} | {summary(noise)} |", flush=True)
            print()

        if "callgrind" not in args.skip:
            print(f"## User-space instructions per address line (callgrind, "
                  f"{args.callgrind_seconds:g} s run, start-up included)\n")
            if not have_valgrind:
                print("skipped: valgrind is not installed\n")
            else:
                print("| run | instructions | address lines | per line |")
                print("|---|---|---|---|")
                for choice in (b"1\n", b"2\n"):
                    total, lines = callgrind_per_line(program, choice, folder,
                                                      args.callgrind_seconds)
                    per_line = total / lines if total and lines else float("nan")
                    print(f"| choice {choice.decode().strip()} | {total:,} | {lines:,} | "
                          f"{per_line:.1f} |", flush=True)
                print()

        if "memory" not in args.skip:
            print("## Memory of a choice-2 run\n")
            _, hwm = measure([program], b"2\n", "null", folder, args.window, want_hwm=True)
            print(f"- peak resident memory (VmHWM): {hwm} KiB")
            if not have_valgrind:
                print("- allocations: skipped, valgrind is not installed")
            else:
                short = heap_allocations(program, folder, 2)
                long = heap_allocations(program, folder, 8)
                print(f"- heap allocations under memcheck: {short} in a 2 s run, "
                      f"{long} in an 8 s run")
            print()

        if "micro" not in args.skip:
            print("## Micro-benchmarks (the system's write replaced by a null one)\n")
            if not os.access(micro, os.X_OK):
                print("skipped: Google Benchmark is not installed\n")
            else:
                sys.stdout.flush()
                subprocess.run([micro, "--benchmark_repetitions=5",
                                "--benchmark_report_aggregates_only=true"], check=True)
    finally:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
