#!/usr/bin/env python3
"""Run a command with its standard streams on a fresh 80 x 25 pseudo-terminal.

Usage: pty_run.py [--keep FILE] -- COMMAND [ARG...]

The master side is drained 64 KiB at a time and thrown away (or kept in FILE with --keep).
Every cursor-position question (ESC [ 6 n) is answered at once with row 25, column 1, as a
terminal would, so the command never waits out its timeout. The exit status is the command's.

For the command's peak memory, put /usr/bin/time inside (pty_run.py -- /usr/bin/time -f %M -o
FILE COMMAND...): around this wrapper, or from wait4 here, it would report at least the
interpreter's own memory, since a forked child keeps its parent's peak across exec.
"""
import fcntl
import os
import struct
import sys
import termios

QUESTION = b"\x1b[6n"
ANSWER = b"\x1b[25;1R"


def main(argv):
    keep_file = None
    while argv and argv[0] != "--":
        if argv[0] == "--keep" and len(argv) > 1:
            keep_file, argv = argv[1], argv[2:]
        else:
            sys.stderr.write(__doc__)
            return 2
    argv = argv[1:]
    if not argv:
        sys.stderr.write(__doc__)
        return 2

    master, slave = os.openpty()
    # The size is set before the child exists, so its first look already sees 80 x 25.
    fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 25, 80, 0, 0))
    pid = os.fork()
    if pid == 0:
        try:
            os.close(master)
            os.setsid()
            fcntl.ioctl(slave, termios.TIOCSCTTY, 0)
            for fd in (0, 1, 2):
                os.dup2(slave, fd)
            if slave > 2:
                os.close(slave)
            os.execvp(argv[0], argv)
        finally:
            os._exit(127)
    os.close(slave)

    keep = open(keep_file, "wb") if keep_file else None
    tail = b""
    while True:
        try:
            chunk = os.read(master, 65536)
        except OSError:  # EIO: every slave descriptor is closed
            break
        if not chunk:
            break
        if keep:
            keep.write(chunk)
        # The question may straddle two reads: look at the last bytes of the previous one too
        # (it cannot overlap itself, so nothing is answered twice).
        seen = tail + chunk
        for _ in range(seen.count(QUESTION)):
            os.write(master, ANSWER)
        tail = seen[-(len(QUESTION) - 1):]
    if keep:
        keep.close()

    _, status = os.waitpid(pid, 0)
    os.close(master)
    code = os.waitstatus_to_exitcode(status)
    return code if code >= 0 else 128 - code


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
