#!/usr/bin/env python3
"""Anchor of bench_send: posts prepared message bodies one after another over
one kept-alive requests session. Arguments: URL BODYFILE (one UTF-8 body a line).
Prints the seconds taken."""
import sys
import time

import requests


def main():
    url, body_file = sys.argv[1], sys.argv[2]
    with open(body_file, "rb") as f:
        bodies = [line.rstrip(b"\n") for line in f if line.strip()]
    session = requests.Session()
    start = time.perf_counter()
    for body in bodies:
        reply = session.post(url, data=body, timeout=15)
        if reply.json().get("errcode") != 0:
            sys.exit("send failed: " + reply.text)
    print(time.perf_counter() - start)


if __name__ == "__main__":
    main()
