#!/usr/bin/python3
"""A name server on 127.0.0.1:53 that never answers, so that every lookup through it hangs.

Writes "ready" to the log once it listens and a line "query" for each query it ignores. Binding
port 53 needs a network namespace of one's own (unshare -rn).

  silent_resolver.py LOG
"""
import socket
import sys


def main():
    log = sys.argv[1]
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.bind(("127.0.0.1", 53))
    with open(log, "w") as f:
        f.write("ready\n")
    while True:
        sock.recvfrom(4096)
        with open(log, "a") as f:
            f.write("query\n")


if __name__ == "__main__":
    sys.exit(main())
