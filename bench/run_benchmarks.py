#!/usr/bin/env python3
"""Measures ipv4-enum against the system-call floors and prints the figures.

    python3 bench/run_benchmarks.py [--build build-bench] [--pairs 9] [--window 2] [--cpu N]

Every option's value is checked before anything runs; a bad one is refused
with one line on standard error and status 2. Whatever ends the script (a
failed measurement, another error, Ctrl+C, SIGTERM or SIGHUP), it first
kills and reaps every process it started and removes its folder of files.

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
import contextlib
import math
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
END_WAIT = 60  # seconds a program has to end once told to (SIGINT, or a reader's end of input)
PIN = None  # the CPU the measured programs run on
READER = None  # the CPU a pipe's reader runs on
# The signals that end this script. SIGINT raises KeyboardInterrupt, the others
# Ended; one that was ignored when the script started stays ignored.
ENDING = (signal.SIGINT, signal.SIGTERM, signal.SIGHUP)
# Every process this script started and has not reaped, and its folders: what
# the cleanup ends and removes, whatever ends the script.
CHILDREN = []
FOLDERS = []
# The valid values: the --limits need room for the prompt and address lines
# in the shorter run and some thousands of lines between the two; no limit
# reaches the size of the whole range file, so that each one ends its run.
# A window of ten minutes already holds billions of lines.
MIN_LIMIT = 65536
WHOLE_FILE = 65632468992
MAX_WINDOW = 600.0


class Failure(Exception):
    """A measurement that cannot be taken: reported in one line, status 1."""


class Ended(BaseException):
    """Raised by the handler of SIGTERM and SIGHUP, as SIGINT raises KeyboardInterrupt."""

    def __init__(self, signum):
        super().__init__(signal.Signals(signum).name)
        self.signum = signum


def raise_ended(signum, _frame):
    raise Ended(signum)


@contextlib.contextmanager
def signals_held():
    """Holds the ending signals back for the block: one that comes meanwhile
    is delivered, and raises, when the block is over."""
    mask = signal.pthread_sigmask(signal.SIG_BLOCK, ENDING)
    try:
        yield mask
    finally:
        signal.pthread_sigmask(signal.SIG_SETMASK, mask)


def prepared(cpu, file_size_limit, mask):
    """A preexec_fn that gives the child SIGINT's default action (a shell may
    have started this script with it ignored, and the program keeps what it
    inherits), and the default action of the other ending signals this script
    catches, lets through the signals held back while it starts, pins it to
    `cpu` if one is given, and limits the files it writes to
    `file_size_limit` bytes, SIGXFSZ ignored, if one is given."""
    def prepare():
        signal.signal(signal.SIGINT, signal.SIG_DFL)
        for signum in ENDING[1:]:
            if signal.getsignal(signum) is raise_ended:
                signal.signal(signum, signal.SIG_DFL)
        signal.pthread_sigmask(signal.SIG_SETMASK, mask)
        if cpu is not None:
            os.sched_setaffinity(0, {cpu})
        if file_size_limit is not None:
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
            resource.setrlimit(resource.RLIMIT_FSIZE, (file_size_limit, file_size_limit))
    return prepare


def start(command, cpu=None, file_size_limit=None, **options):
    """Starts `command` with subprocess.Popen's `options` and records it in
    CHILDREN; the ending signals wait until it is recorded, so that no child
    escapes the cleanup."""
    with signals_held() as mask:
        process = subprocess.Popen(command, preexec_fn=prepared(cpu, file_size_limit, mask),
                                   **options)
        CHILDREN.append(process)
    return process


def reap(process, timeout=None):
    """Waits for `process` to end, `timeout` seconds at most; returns its status."""
    try:
        status = process.wait(timeout)
    except subprocess.TimeoutExpired:
        raise Failure(f"{process.args[0]} did not end within {timeout} s "
                      "of being told to") from None
    CHILDREN.remove(process)
    return status


def clean_up():
    """Kills and reaps every process this script started that is still
    recorded, then removes its folders; the ending signals wait meanwhile."""
    with signals_held():
        while CHILDREN:
            process = CHILDREN.pop()
            process.kill()  # nothing if it was reaped already
            process.wait()
            if process.stdin is not None:
                with contextlib.suppress(OSError):
                    process.stdin.close()
        while FOLDERS:
            shutil.rmtree(FOLDERS.pop(), ignore_errors=True)


def read_syscw(pid):
    with open(f"/proc/{pid}/io") as io:
        for line in io:
            if line.startswith("syscw:"):
                return int(line.split()[1])
    raise RuntimeError("no syscw")


def read_hwm(pid):
    """The peak resident memory of `pid` (VmHWM), and the anonymous and
    file-backed parts of what is resident now (RssAnon, RssFile), in KiB. The
    anonymous part (the stack, the data, the heap) is the program's own and
    moves with its code; the file-backed part is mostly the C library's
    pages, which the system's page cache and its fault-around decide."""
    fields = {}
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            name, _, value = line.partition(":")
            if name in ("VmHWM", "RssAnon", "RssFile"):
                fields[name] = int(value.split()[0])
    return fields.get("VmHWM", 0), fields.get("RssAnon", 0), fields.get("RssFile", 0)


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
        self.reader = start(["cat"], cpu=READER, stdin=subprocess.PIPE,
                            stdout=subprocess.DEVNULL)
        return self.reader.stdin

    def close(self):
        if self.out is not None:
            self.out.close()
            self.out = None
        if self.reader is not None:
            self.reader.stdin.close()
            reap(self.reader, END_WAIT)
            self.reader = None
        for name in ("stdout.txt", "IpRange.txt", "floor.txt"):
            path = os.path.join(self.folder, name)
            if os.path.exists(path):
                os.remove(path)


def running_writes(process):
    """The write calls `process` has made; a Failure if it has ended, since
    then its window would not be the window measured."""
    if process.poll() is not None:
        raise Failure(f"{process.args[0]} ended with status {process.returncode} "
                      "before its window was over")
    return read_syscw(process.pid)


def measure(command, stdin_text, out_kind, folder, window, want_hwm=False):
    """Starts `command`, counts its writes in the window; returns writes/s."""
    sink = target(out_kind, folder)
    stdout = sink.open()
    process = start(command, cpu=PIN, stdin=subprocess.PIPE, stdout=stdout,
                    stderr=subprocess.DEVNULL, cwd=folder)
    process.stdin.write(stdin_text)
    process.stdin.close()
    time.sleep(START_UP)
    w0, t0 = running_writes(process), time.monotonic()
    time.sleep(window)
    w1, t1 = running_writes(process), time.monotonic()
    if w1 == w0:
        raise Failure(f"{command[0]} made no write call in its {window:g} s window")
    hwm = read_hwm(process.pid) if want_hwm else None
    process.send_signal(signal.SIGINT)
    reap(process, END_WAIT)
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
        process = start(
            ["valgrind", "--tool=callgrind", f"--callgrind-out-file={out_file}", program],
            file_size_limit=limit, stdin=subprocess.PIPE, stdout=stdout,
            stderr=subprocess.DEVNULL, cwd=folder)
        process.stdin.write(choice)
        process.stdin.close()
        reap(process)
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
    process = start(["valgrind", "--tool=memcheck", f"--log-file={log}", program],
                    stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                    stderr=subprocess.DEVNULL, cwd=folder)
    process.stdin.write(b"2\n")
    process.stdin.close()
    time.sleep(seconds)
    process.send_signal(signal.SIGINT)
    reap(process, END_WAIT)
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
    on, both among `allowed`, the CPUs this process may use: `requested` (one
    of them, checked with the options), or by default the last of them but
    one, and the next of them after it (the first after the last; the same
    one when there is only one)."""
    ordered = sorted(allowed)
    if requested is None:
        cpu = ordered[-2] if len(ordered) > 1 else ordered[0]
    else:
        cpu = requested
    later = [c for c in ordered if c > cpu]
    return cpu, (later or ordered)[0]


# The checks of the options' values: each returns the value, or raises
# ArgumentTypeError, which the parser refuses in one line naming the value.

def pairs_value(text):
    try:
        value = int(text)
    except ValueError:
        value = 0
    if value < 1:
        raise argparse.ArgumentTypeError(f"{text!r} is not a whole number of rounds, 1 or more")
    return value


def window_value(text):
    try:
        value = float(text)
    except ValueError:
        value = math.nan
    if not 0 < value <= MAX_WINDOW:
        raise argparse.ArgumentTypeError(
            f"{text!r} is not a number of seconds above 0 and at most {MAX_WINDOW:g}")
    return value


def limits_value(text):
    try:
        short, long = (int(part) for part in text.split(","))
    except ValueError:
        raise argparse.ArgumentTypeError(
            f"{text!r} is not two whole numbers of bytes, A,B") from None
    _, hard = resource.getrlimit(resource.RLIMIT_FSIZE)
    if short < MIN_LIMIT or long < short + MIN_LIMIT or long >= WHOLE_FILE:
        raise argparse.ArgumentTypeError(
            f"{text!r}: A must be at least {MIN_LIMIT:,}, B at least A + {MIN_LIMIT:,} "
            f"and below {WHOLE_FILE:,}, the whole range file's size")
    if hard != resource.RLIM_INFINITY and long > hard:
        raise argparse.ArgumentTypeError(
            f"{text!r}: B is above this process's file-size limit of {hard:,} bytes")
    return short, long


def cpu_value(text):
    allowed = os.sched_getaffinity(0)
    try:
        value = int(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"{text!r} is not a CPU number") from None
    if value not in allowed:
        raise argparse.ArgumentTypeError(
            f"CPU {text!r} is not one this process may run on "
            f"(it may use {cpu_list(allowed)})")
    return value


def build_value(text):
    if not text:
        raise argparse.ArgumentTypeError("'' is not a folder")
    return text


class Parser(argparse.ArgumentParser):
    """Refuses an unknown option or value with one line and status 2, without
    the usage, so that a mistyped part is never a silent run of another."""

    def error(self, message):
        self.exit(2, f"{self.prog}: {message}\n")


def main():
    parser = Parser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", type=build_value, default="build-bench")
    parser.add_argument("--pairs", type=pairs_value, default=9, help="rounds of runs per row")
    parser.add_argument("--window", type=window_value, default=2.0,
                        help="the seconds each run is measured, after its start-up")
    parser.add_argument("--limits", type=limits_value, default=(4194304, 16777216),
                        help="the two file-size limits of the callgrind runs, in bytes: A,B")
    parser.add_argument("--cpu", type=cpu_value, default=None,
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
    with signals_held():
        folder = tempfile.mkdtemp(prefix="bench-", dir=os.path.abspath(args.build))
        FOLDERS.append(folder)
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
        short_limit, long_limit = args.limits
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
        _, (hwm, anon, mapped) = measure([program], b"2\n", "null", folder, args.window,
                                         want_hwm=True)
        print(f"- peak resident memory (VmHWM): {hwm} KiB; resident now, the program's own "
              f"(RssAnon): {anon} KiB, of files (RssFile): {mapped} KiB")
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
            status = reap(start([micro, "--benchmark_repetitions=5",
                                 "--benchmark_report_aggregates_only=true"]))
            if status != 0:
                raise Failure(f"{micro} ended with status {status}")


def run():
    """main(), then the cleanup, whatever ended it. A Failure is reported in
    one line with status 1; after an ending signal the script reports it and
    ends by that signal's default action, so that its parent sees it."""
    for signum in ENDING[1:]:
        if signal.getsignal(signum) == signal.SIG_DFL:
            signal.signal(signum, raise_ended)
    name = os.path.basename(sys.argv[0])
    signum = None
    try:
        try:
            main()
        finally:
            clean_up()
    except Failure as failure:
        print(f"{name}: {failure}", file=sys.stderr)
        return 1
    except KeyboardInterrupt:
        signum = signal.SIGINT
    except Ended as ended:
        signum = ended.signum
    if signum is not None:
        print(f"{name}: stopped by {signal.Signals(signum).name}; every program it started "
              "has been ended", file=sys.stderr)
        signal.signal(signum, signal.SIG_DFL)
        os.kill(os.getpid(), signum)
        return 128 + signum
    return 0


if __name__ == "__main__":
    sys.exit(run())
