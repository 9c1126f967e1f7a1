"""An origin that names nothing: no Server, no Date, fixed pages.

    neutral_origin.py PORT

HTTP/1.1 with keep-alive; "hello" at / and /index.html, 404 elsewhere, 400 for a request
it cannot read. What a front sends on from it is the front's doing.
"""
import socket
import socketserver
import sys

HELLO = b"<!DOCTYPE html>\n<html><head><title>hello</title></head><body><p>hello</p></body></html>\n"
MISSING = b"<!DOCTYPE html>\n<html><head><title>Not here</title></head><body><p>Nothing lives at this address.</p></body></html>\n"
REASONS = {200: b"OK", 400: b"Bad Request", 404: b"Not Found"}
MAX_HEAD = 65536


def reply(status, body, head_only, close):
    lines = [b"HTTP/1.1 %d %s" % (status, REASONS[status]),
             b"Content-Type: text/html",
             b"Content-Length: %d" % len(body)]
    if close:
        lines.append(b"Connection: close")
    return b"\r\n".join(lines) + b"\r\n\r\n" + (b"" if head_only else body)


class Handler(socketserver.BaseRequestHandler):
    def handle(self):
        sock = self.request
        sock.settimeout(30)
        buffer = b""
        try:
            while True:
                while b"\r\n\r\n" not in buffer and b"\n\n" not in buffer:
                    if len(buffer) > MAX_HEAD:
                        sock.sendall(reply(400, b"", False, True))
                        return
                    part = sock.recv(65536)
                    if not part:
                        return
                    buffer += part
                end = buffer.find(b"\r\n\r\n")
                size = 4
                if end < 0 or (0 <= buffer.find(b"\n\n") < end):
                    end, size = buffer.find(b"\n\n"), 2
                head, buffer = buffer[:end], buffer[end + size:]
                lines = head.replace(b"\r\n", b"\n").split(b"\n")
                parts = lines[0].split(b" ")
                if len(parts) != 3 or not parts[2].startswith(b"HTTP/1."):
                    sock.sendall(reply(400, b"", False, True))
                    return
                method, target, version = parts
                headers = {}
                for line in lines[1:]:
                    name, colon, value = line.partition(b":")
                    if not colon:
                        sock.sendall(reply(400, b"", False, True))
                        return
                    headers[name.strip().lower()] = value.strip()
                length = int(headers.get(b"content-length", b"0") or b"0")
                while len(buffer) < length:
                    part = sock.recv(65536)
                    if not part:
                        return
                    buffer += part
                buffer = buffer[length:]
                connection = headers.get(b"connection", b"").lower()
                close = connection == b"close" or (version == b"HTTP/1.0" and connection != b"keep-alive")
                path = target.split(b"?")[0]
                if path in (b"/", b"/index.html"):
                    data = reply(200, HELLO, method == b"HEAD", close)
                else:
                    data = reply(404, MISSING, method == b"HEAD", close)
                sock.sendall(data)
                if close:
                    return
        except (OSError, ValueError):
            return


class Server(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True


if __name__ == "__main__":
    with Server(("127.0.0.1", int(sys.argv[1])), Handler) as server:
        server.serve_forever()
