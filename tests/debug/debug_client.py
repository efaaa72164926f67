"""What the end-to-end scripts share: checks that are counted, and the debug server asked over
loopback, one request per connection (the server may still be starting)."""
import json
import socket
import time

FAILURES = []


def check(cond, what):
    print(("ok   " if cond else "FAIL ") + what, flush=True)
    if not cond:
        FAILURES.append(what)
    return cond


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def exchange(port, line, timeout=45.0, connect_seconds=15.0):
    """Sends one request line and returns everything the server sends before it closes."""
    end = time.time() + connect_seconds
    while True:
        try:
            s = socket.create_connection(("127.0.0.1", port), timeout=timeout)
            break
        except OSError:
            if time.time() > end:
                raise
            time.sleep(0.05)
    with s:
        s.sendall(line.encode() + b"\n")
        s.shutdown(socket.SHUT_WR)
        data = b""
        while chunk := s.recv(65536):
            data += chunk
    return data.decode()


def ask_json(port, request, timeout=45.0):
    """One request (a dict) and its first reply line as JSON."""
    return json.loads(exchange(port, json.dumps(request), timeout).split("\n", 1)[0])


def wait_for(pred, seconds, step=0.05):
    """pred's first true value within seconds, else None."""
    end = time.time() + seconds
    while time.time() < end:
        value = pred()
        if value:
            return value
        time.sleep(step)
    return None
