#!/usr/bin/python3
"""Runs a command and stamps each line of its output with the time it arrived.

    timed_run.py STAMPED_FILE -- COMMAND [ARG...]

Standard output and standard error of the command go, line by line, to
STAMPED_FILE as "SECONDS<TAB>LINE", SECONDS counted on the monotonic clock from
just before the command started. When the command has ended, one line goes to
standard output:

    total=SECONDS status=EXIT_STATUS peak_kib=KIB

peak_kib is the peak resident memory that the kernel reports for the command and
the children it waited for (the same figure as /usr/bin/time's "Maximum resident
set size").
"""

import os
import subprocess
import sys
import time


def main():
    if len(sys.argv) < 4 or sys.argv[2] != "--":
        sys.exit(__doc__.strip().splitlines()[2].strip())
    stamped_path, command = sys.argv[1], sys.argv[3:]
    with open(stamped_path, "w", encoding="utf-8", errors="replace") as stamped:
        start = time.monotonic()
        child = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                 stdin=subprocess.DEVNULL)
        # readline on the raw pipe: each line is stamped as soon as it is written.
        for raw in iter(child.stdout.readline, b""):
            now = time.monotonic() - start
            line = raw.decode("utf-8", "replace").rstrip("\r\n")
            stamped.write("%.6f\t%s\n" % (now, line))
        _, wait_status, usage = os.wait4(child.pid, 0)
        total = time.monotonic() - start
        child.returncode = os.waitstatus_to_exitcode(wait_status)
    print("total=%.6f status=%d peak_kib=%d" % (total, child.returncode, usage.ru_maxrss))


if __name__ == "__main__":
    main()
