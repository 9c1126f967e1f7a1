"""http.server's directory handler with its Server header removed or replaced, or with
its own 404 page: python_http_server.py VARIANT PORT ROOT [SERVER]"""
import functools
import http.server
import sys

variant, port, root = sys.argv[1], int(sys.argv[2]), sys.argv[3]
server = sys.argv[4] if len(sys.argv) > 4 else ""


class Handler(http.server.SimpleHTTPRequestHandler):
    if variant == "forged":
        def version_string(self):
            return server

    if variant == "custom-errors":
        error_message_format = (
            "<!DOCTYPE html>\n<html><head><title>Not here</title></head>"
            "<body><p>%(code)d: nothing lives at this address.</p></body></html>\n"
        )

    def send_header(self, keyword, value):
        if variant == "removed" and keyword.lower() == "server":
            return
        super().send_header(keyword, value)


http.server.ThreadingHTTPServer.address_family = __import__("socket").AF_INET
httpd = http.server.ThreadingHTTPServer(("127.0.0.1", port), functools.partial(Handler, directory=root))
httpd.serve_forever()
