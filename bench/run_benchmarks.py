#!/usr/bin/env python3
"""Measures ipv4-enum against the system-call floors and prints the figures.

    python3 bench/run_benchmarks.py [--build build-bench] [--pairs 9] [--window 2] [--cpu N]

Needs a Release build with bench/ (the "bench" preset), valgrind for the
instruction and allocation counts, and Google Benchmark for the
micro-benchmarks; a part whose tool is missing is reported as skipped.

1. Throughput: the program, the floor (bench/floor.cpp, one libc write() per
   line), the raw floor (the same with the system call inline) and the floor
   again run in turn, round after round, each for a fixed window after its
   start-up; the write calls each made in the window are read from
   /proc/PID/io (syscw). The ratios program / floor, program / raw floor and
   floor / floor are taken within each round; their medians and spreads are
   printed, the last one showing the noise of the measurement.
2. User-space instructions per address line under callgrind, from runs
   bounded by a file-size limit on their output files, so that each writes
   an exact number of lines: the difference between two limits, which leaves
   the start-up out, and the longer run's total per line.
3. Peak resident memory of a choice-2 run, and the heap allocations of two
   runs of different lengths under memcheck.
4. The micro-benchmarks of the pieces.
"""

import argparse
import os
import re
import resource
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

START_UP = 0.3  # seconds left to the program to read its choice and begin
PIN = None  # the CPU the measured programs run on
READER = None  # the CPU a pipe's reader runs on


def pinned(cpu, file_size_limit=None):
    """A preexec_fn that gives the child SIGINT's default action (a shell may
    have started this script with it ignored, and the program keeps what it
    inherits), pins it to `cpu` if one is given, and limits the files it
    writes to `file_size_limit` bytes, SIGXFSZ ignored, if one is given."""
    def prepare():
        signal.signal(signal.SIGINT, signal.SIG_DFL)
        if cpu is not None:
            os.sched_setaffinity(0, {cpu})
        if file_size_limit is not None:
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
            resource.setrlimit(resource.RLIMIT_FSIZE, (file_size_limit, file_size_limit))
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
                                       preexec_fn=pinned(READER))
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


def in_rounds(commands, out_kind, folder, rounds, window):
    """Runs the commands in turn, round after round; returns each one's rates."""
    rates = [[] for _ in commands]
    for _ in range(rounds):
        for i, command in enumerate(commands):
            rate, _ = measure(command[0], command[1], out_kind, folder, window)
            rates[i].append(rate)
    return rates


def ratios(a, b):
    return [x / y for x, y in zip(a, b)]


def bounded_run(program, choice, folder, limit):
    """Instructions of a run under callgrind whose output files may hold `limit`
    bytes, and the address lines it wrote in all: the file's with choice 2,
    standard output's (less the prompt) with choice 1."""
    out_file = os.path.join(folder, "callgrind.out")
    stdout_path = os.path.join(folder, "stdout.txt")
    with open(stdout_path, "wb") as stdout:
        process = subprocess.Popen(
            ["valgrind", "--tool=callgrind", f"--callgrind-out-file={out_file}", program],
            stdin=subprocess.PIPE, stdout=stdout, stderr=subprocess.DEVNULL, cwd=folder,
            preexec_fn=pinned(None, limit))
        process.stdin.write(choice)
        process.stdin.close()
        process.wait()
    total = None
    with open(out_file) as data:
        for line in data:
            if line.startswith("summary:") or line.startswith("totals:"):
                total = int(line.split()[1])
    if choice == b"2\n":
        with open(os.path.join(folder, "IpRange.txt"), "rb") as out:
            lines = out.read().count(b"\n")
    else:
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


def cpu_list(cpus):
    """A set of CPU numbers as ranges: {0, 1, 2, 5} gives "0-2, 5"."""
    ranges, ordered = [], sorted(cpus)
    for cpu in ordered:
        if ranges and cpu == ranges[-1][1] + 1:
            ranges[-1][1] = cpu
        else:
            ranges.append([cpu, cpu])
    return ", ".join(str(a) if a == b else f"{a}-{b}" for a, b in ranges)


def choose_cpus(requested, allowed):
    """The CPU the measured programs run on and the one a pipe's reader runs
    on, both among `allowed`, the CPUs this process may use: `requested`, or
    by default the last of them but one, and the next of them after it (the
    first after the last; the same one when there is only one)."""
    ordered = sorted(allowed)
    if requested is None:
        cpu = ordered[-2] if len(ordered) > 1 else ordered[0]
    elif requested in allowed:
        cpu = requested
    else:
        sys.exit(f"--cpu {requested}: CPU {requested} is not one this process may run on "
                 f"(it may use {cpu_list(allowed)})")
    later = [c for c in ordered if c > cpu]
    return cpu, (later or ordered)[0]


class Parser(argparse.ArgumentParser):
    """Refuses an unknown option or value with one line and status 2, without
    the usage, so that a mistyped part is never a silent run of another."""

    def error(self, message):
        self.exit(2, f"{self.prog}: {message}\n")


def main():
    parser = Parser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default="build-bench")
    parser.add_argument("--pairs", type=int, default=9, help="rounds of runs per row")
    parser.add_argument("--window", type=float, default=2.0)
    parser.add_argument("--limits", default="4194304,16777216",
                        help="the two file-size limits of the callgrind runs, in bytes")
    parser.add_argument("--cpu", type=int, default=None,
                        help="pin the measured programs to this CPU (by default the last but one "
                             "this process may use; a pipe's reader goes to the next it may use)")
    parser.add_argument("--into", action="append", default=[],
                        choices=["null", "file", "pipe"],
                        help="measure throughput only into these (repeatable)")
    parser.add_argument("--skip", action="append", default=[],
                        choices=["throughput", "callgrind", "memory", "micro"],
                        help="leave this part out (repeatable)")
    args = parser.parse_args()
    global PIN, READER
    allowed = os.sched_getaffinity(0)
    PIN, READER = choose_cpus(args.cpu, allowed)

    program = os.path.abspath(os.path.join(args.build, "ipv4-enum"))
    floor = os.path.abspath(os.path.join(args.build, "bench", "floor"))
    raw_floor = os.path.abspath(os.path.join(args.build, "bench", "raw_floor"))
    micro = os.path.abspath(os.path.join(args.build, "bench", "micro_benchmarks"))
    for path in (program, floor):
        if not os.access(path, os.X_OK):
            sys.exit(f"{path} is missing: build the bench preset first")
    have_raw = os.access(raw_floor, os.X_OK)
    # The files go to a folder on the same disk as the build.
    folder = tempfile.mkdtemp(prefix="bench-", dir=os.path.abspath(args.build))
    have_valgrind = shutil.which("valgrind") is not None

    print("## The machine\n")
    print(f"- the measured programs pinned to CPU {PIN}, a pipe's reader to CPU {READER} "
          f"(this process may use {cpu_list(allowed)})")
    print(f"- {os.cpu_count()} CPUs; the kernel's CPU mitigations "
          "(/sys/devices/system/cpu/vulnerabilities):")
    vulnerabilities = "/sys/devices/system/cpu/vulnerabilities"
    if os.path.isdir(vulnerabilities):
        for name in sorted(os.listdir(vulnerabilities)):
            with open(os.path.join(vulnerabilities, name)) as state:
                print(f"  - {name}: {state.read().strip()}")
    print()

    try:
        if "throughput" not in args.skip:
            print(f"## Throughput: write calls per second, {args.pairs} rounds of "
                  f"{args.window:g} s windows, median (spread over the rounds)\n")
            print("| run | into | ipv4-enum | floor | raw floor | ipv4-enum / floor | "
                  "ipv4-enum / raw floor | floor / floor |")
            print("|---|---|---|---|---|---|---|---|")
            runs = [("choice 1", ([program], b"1\n"), ([floor], b""), ([raw_floor], b"")),
                    ("choice 2", ([program], b"2\n"), ([floor, "2", "IpRange.txt"], b""),
                     ([raw_floor, "2", "IpRange.txt"], b""))]
            for name, ours, theirs, raw in runs:
                for kind in ("null", "file", "pipe"):
                    if args.into and kind not in args.into:
                        continue
                    commands = [ours, theirs, raw, theirs] if have_raw else [ours, theirs, theirs]
                    rates = in_rounds(commands, kind, folder, args.pairs, args.window)
                    a, b, noise = rates[0], rates[1], ratios(rates[1], rates[-1])
                    raw_rate, raw_ratio = "skipped", "skipped"
                    if have_raw:
                        raw_rate = rate_summary(rates[2])
                        raw_ratio = summary(ratios(a, rates[2]))
                    print(f"| {name} | {kind} | {rate_summary(a)} | {rate_summary(b)} | "
                          f"{raw_rate} | {summary(ratios(a, b))} | {raw_ratio} | "
                          f"{summary(noise)} |", flush=True)
            print()

        if "callgrind" not in args.skip:
            short_limit, long_limit = (int(x) for x in args.limits.split(","))
            print(f"## User-space instructions per address line (callgrind; runs bounded by "
                  f"file-size limits of {short_limit:,} and {long_limit:,} bytes)\n")
            if not have_valgrind:
                print("skipped: valgrind is not installed\n")
            else:
                print("| run | instructions | address lines | per line, the difference "
                      "| per line, start-up included |")
                print("|---|---|---|---|---|")
                for choice in (b"1\n", b"2\n"):
                    i1, l1 = bounded_run(program, choice, folder, short_limit)
                    i2, l2 = bounded_run(program, choice, folder, long_limit)
                    print(f"| choice {choice.decode().strip()} | {i1:,} and {i2:,} | "
                          f"{l1:,} and {l2:,} | {(i2 - i1) / (l2 - l1):.1f} | "
                          f"{i2 / l2:.1f} |", flush=True)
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
            print("## Micro-benchmarks (on the fake platform, whose writes take everything)\n")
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
