#!/usr/bin/env python3
"""Holds connections open against a loopback server for the end-to-end
checks: IDLE connections that send nothing and SLOW ones that send a GET of
PATH one byte a second, for 30 s. Touches MARKER once all are open. The
counts are 200 and 20 unless given after MARKER."""
import resource
import socket
import sys
import time

port, path, marker = int(sys.argv[1]), sys.argv[2], sys.argv[3]
idle, slow = (int(sys.argv[4]), int(sys.argv[5])) if len(sys.argv) > 5 else (200, 20)
soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
if soft < idle + slow + 64 and (hard == resource.RLIM_INFINITY or hard > soft):
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
socks = [socket.create_connection(("127.0.0.1", port)) for _ in range(idle + slow)]
open(marker, "w").close()
request = ("GET %s HTTP/1.0\r\n\r\n" % path).encode()
for i in range(30):
    for s in socks[idle:]:
        try:
            s.send(request[i:i + 1])
        except OSError:
            pass
    time.sleep(1)
