#!/usr/bin/python3
"""Raw-socket tables against the web server core: request smuggling,
path traversal and percent-decoding.  Each row is the bytes a client
sends and what must come back; a failing row prints one line.

    wire_tables.py PORT smuggling|traversal|decoding
"""
import socket
import sys

PORT = int(sys.argv[1])
HIDDEN = b"GET /secret HTTP/1.0\r\n\r\n"


def exchange(data, half_close=False):
    with socket.create_connection(("127.0.0.1", PORT), timeout=20) as s:
        s.sendall(data)
        if half_close:
            s.shutdown(socket.SHUT_WR)
        out = b""
        while True:
            try:
                chunk = s.recv(65536)
            except (ConnectionResetError, TimeoutError):
                break  # a row that hangs fails on what came
            if not chunk:
                break
            out += chunk
    return out


def status(reply):
    if not reply.startswith(b"HTTP/"):
        return 0
    return int(reply.split(b" ", 2)[1])


def body(reply):
    return reply.split(b"\r\n\r\n", 1)[1] if b"\r\n\r\n" in reply else b""


def post(headers, payload):
    return b"POST /t HTTP/1.0\r\n" + headers + b"\r\n" + payload


failures = []


def check(line, ok, what):
    if not ok:
        failures.append("row %d: %s" % (line, what))


# Each request hides a complete second request in what follows its own
# end; only one response may ever come back.
SMUGGLING = [
    (post(b"Content-Length: 7\r\nContent-Length: 40\r\n", b"x=1&y=2" + HIDDEN), 400),
    (post(b"Content-Length: 40\r\nContent-Length: 7\r\n", b"x=1&y=2" + HIDDEN), 400),
    (post(b"Content-Length: +7\r\n", b"x=1&y=2" + HIDDEN), 400),
    (post(b"Content-Length: -7\r\n", b"x=1&y=2" + HIDDEN), 400),
    (post(b"Content-Length: 0x7\r\n", b"x=1&y=2" + HIDDEN), 400),
    (post(b"Content-Length: 7 7\r\n", b"x=1&y=2" + HIDDEN), 400),
    (post(b"Content-Length: 7,7\r\n", b"x=1&y=2" + HIDDEN), 400),
    (post(b"Content-Length: 4294967303\r\n", b"x=1&y=2" + HIDDEN), 400),
    (post(b"Content-Length: 2147483648\r\n", b"x=1&y=2" + HIDDEN), 400),
    (post(b"Content-Length:\r\n", b"x=1&y=2" + HIDDEN), 400),
    (post(b"Content-Length : 7\r\n", b"x=1&y=2" + HIDDEN), 400),
    (post(b"Content-Length\t: 7\r\n", b"x=1&y=2" + HIDDEN), 400),
    (post(b"X-A: 1\r\n Content-Length: 7\r\n", b"x=1&y=2" + HIDDEN), 400),
    (post(b"X-A: 1\x00\nContent-Length: 40\r\nContent-Length: 7\r\n", b"x=1&y=2" + HIDDEN), 400),
    (b"GET /t\x00 HTTP/1.0\r\n\r\n" + HIDDEN, 400),
    (post(b"Transfer-Encoding: chunked\r\n", b"7\r\nx=1&y=2\r\n0\r\n\r\n" + HIDDEN), 501),
    (post(b"Content-Length: 7\r\nTransfer-Encoding: chunked\r\n", b"x=1&y=2" + HIDDEN), 501),
    (post(b"Transfer-Encoding: identity\r\nContent-Length: 7\r\n", b"x=1&y=2" + HIDDEN), 501),
    (post(b"Content-Length: 7\r\n", b"x=1&y=2" + HIDDEN), 200),
    (post(b"Content-Length: 007\r\n", b"x=1&y=2" + HIDDEN), 200),
    (b"GET /t HTTP/1.0\r\nContent-Length: 24\r\n\r\n" + HIDDEN, 200),
    (b"GET /t HTTP/1.0\r\n\r\n" + HIDDEN, 200),
    (b"GET /t HTTP/1.1\r\nHost: r\r\n\r\n" + HIDDEN + HIDDEN, 200),
    (b"HEAD /t HTTP/1.0\r\n\r\n" + HIDDEN, 200),
]


def smuggling():
    for index, (request, code) in enumerate(SMUGGLING):
        line = index + 1
        reply = exchange(request)
        check(line, status(reply) == code, "code %d, expected %d: %r" % (status(reply), code, reply[:80]))
        check(line, reply.count(b"HTTP/1.") == 1, "more than one response: %r" % reply)
    # a body read to end of input is form data, never a request
    reply = exchange(b"POST /t HTTP/1.0\r\n\r\n" + HIDDEN, half_close=True)
    check(100, status(reply) == 200 and reply.count(b"HTTP/1.") == 1, "body to end: %r" % reply)


SEGMENTS_65 = "".join("/a" for _ in range(65))

# (target, code, body that must come back or None)
TRAVERSAL = [
    ("/../x", 404, None),
    ("/status/../../x", 404, None),
    ("/%2e%2e/x", 404, None),
    ("/..%2fx", 400, None),
    ("/%2e%2e%2fx", 400, None),
    ("/%252e%252e/x", 404, None),
    ("//x", 404, None),
    ("/status//..//..//x", 404, None),
    ("\\..\\x", 404, None),
    ("/%5c..%5cx", 400, None),
    ("/index.htm%00.gif", 400, None),
    (SEGMENTS_65, 500, None),
    ("/..", 500, None),
    ("/status/..", 500, None),
    ("/../index.html", 200, b"<html>index</html>\n"),
    ("/status/../index.html", 200, b"<html>index</html>\n"),
    ("/%2e%2e/%2e%2e/index.html", 200, b"<html>index</html>\n"),
    ("/link/f.txt", 200, b"through the link\n"),
    # behind the guard double, as the login step would stand
    ("/hidden.asp", 403, None),
    ("/status/../hidden.asp", 403, None),
    ("/./hidden.asp", 403, None),
    ("//hidden.asp", 403, None),
    ("/%68idden.asp", 403, None),
    ("\\hidden.asp", 403, None),
    ("/status/%2e%2e/hidden.asp", 403, None),
    ("/status%2f..%2fhidden.asp", 400, None),
    ("/private/index.html", 403, None),
    ("/x/../private/index.html", 403, None),
    ("/PRIVATE/../private/index.html", 403, None),
]


def traversal():
    for index, (target, code, expected) in enumerate(TRAVERSAL):
        line = index + 1
        reply = exchange(b"GET " + target.encode() + b" HTTP/1.0\r\n\r\n")
        check(line, status(reply) == code, "%s: code %d, expected %d" % (target, status(reply), code))
        check(line, b"OUTSIDE-SECRET" not in reply and b"PRIVATE-PAGE" not in reply,
              "%s: protected bytes came back" % target)
        if expected is not None:
            check(line, body(reply) == expected, "%s: body %r" % (target, body(reply)))


def variables(reply):
    found = {}
    for entry in body(reply).split(b"\n"):
        if b"=" in entry:
            name, value = entry.split(b"=", 1)
            found.setdefault(name.decode("latin-1"), value.decode("latin-1"))
    return found


# (path after /vars, query, expected PATH_INFO, expected variables)
DECODING = [
    ("/%", "v=%", "/vars/%", {"v": "%"}),
    ("/%4", "v=%4", "/vars/%4", {"v": "%4"}),
    ("/%zz", "v=%zz", "/vars/%zz", {"v": "%zz"}),
    ("/%%41", "v=%%41", "/vars/%A", {"v": "%A"}),
    ("/+", "v=+", "/vars/ ", {"v": " "}),
    ("/%2B", "v=%2B", "/vars/+", {"v": "+"}),
    ("/%a", "v=%a", "/vars/%a", {"v": "%a"}),
    ("/a%", "v=a%", "/vars/a%", {"v": "a%"}),
    ("/a%4", "v=a%4", "/vars/a%4", {"v": "a%4"}),
    ("/a%zz", "v=a%zz", "/vars/a%zz", {"v": "a%zz"}),
    ("/a%%41", "v=a%%41", "/vars/a%A", {"v": "a%A"}),
    ("/a+", "v=a+", "/vars/a ", {"v": "a "}),
    ("/a%2B", "v=a%2B", "/vars/a+", {"v": "a+"}),
    ("/%b", "v=x%b", "/vars/%b", {"v": "x%b"}),
    ("/x%zzy", "v=x%zzy", "/vars/x%zzy", {"v": "x%zzy"}),
    ("/x%%41y", "v=x%%41y", "/vars/x%Ay", {"v": "x%Ay"}),
    ("/x+y", "v=x+y", "/vars/x y", {"v": "x y"}),
    ("/x%2By", "v=x%2By", "/vars/x+y", {"v": "x+y"}),
    ("/a", "%=1&%4=2&%zz=3&%%41=4&+=5&%2B=6", "/vars/a",
     {"%": "1", "%4": "2", "%zz": "3", "%A": "4", " ": "5", "+": "6"}),
    ("/a", "n=%2526&m=%26", "/vars/a", {"n": "%26", "m": "&"}),
    ("/a", "k=%3D%3F%23", "/vars/a", {"k": "=?#"}),
    ("/a", "v=1%", "/vars/a", {"v": "1%"}),
    ("/a", "v=1%4", "/vars/a", {"v": "1%4"}),
]


def decoding():
    for index, (path, query, path_info, expected) in enumerate(DECODING):
        line = index + 1
        target = "/vars" + path + ("?" + query if query else "")
        reply = exchange(b"GET " + target.encode() + b" HTTP/1.0\r\n\r\n")
        found = variables(reply)
        check(line, status(reply) == 200, "%s: code %d" % (target, status(reply)))
        check(line, found.get("PATH_INFO") == path_info,
              "%s: PATH_INFO %r" % (target, found.get("PATH_INFO")))
        for name, value in expected.items():
            check(line, found.get(name) == value, "%s: %r is %r" % (target, name, found.get(name)))
        # the same fields in a body
        payload = query.encode()
        reply = exchange(b"POST /vars/body HTTP/1.0\r\nContent-Length: %d\r\n\r\n" % len(payload) + payload)
        found = variables(reply)
        for name, value in expected.items():
            check(line, found.get(name) == value, "body %s: %r is %r" % (query, name, found.get(name)))


{"smuggling": smuggling, "traversal": traversal, "decoding": decoding}[sys.argv[2]]()
for failure in failures:
    print(failure)
print("%s: %d failed" % (sys.argv[2], len(failures)))
sys.exit(1 if failures else 0)
