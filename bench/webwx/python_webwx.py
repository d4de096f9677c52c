#!/usr/bin/env python3
"""Anchor of bench_webwx: posts prepared webwxsendmsg bodies one after another
over one kept-alive HTTPS requests session, with the session's cookie.
Arguments: URL BODYFILE (one UTF-8 body a line) COOKIE CAFILE.
Prints the seconds taken."""
import sys
import time

import requests


def main():
    url, body_file, cookie, ca_file = sys.argv[1:5]
    with open(body_file, "rb") as f:
        bodies = [line.rstrip(b"\n") for line in f if line.strip()]
    session = requests.Session()
    headers = {"Cookie": cookie, "Content-Type": "text/javascript; charset=utf-8"}
    start = time.perf_counter()
    for body in bodies:
        # verify per request: a REQUESTS_CA_BUNDLE in the environment would win over a session's
        reply = session.post(url, data=body, headers=headers, timeout=15, verify=ca_file)
        if reply.json()["BaseResponse"]["Ret"] != 0:
            sys.exit("send failed: " + reply.text)
    print(time.perf_counter() - start)


if __name__ == "__main__":
    main()
