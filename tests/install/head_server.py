"""A loopback HTTP server for the install checks: binds 127.0.0.1 on a free port, writes
the port to the file named by its first argument (whole, by a rename), and answers every
request with the status of its second argument (default 200) and the Server value
"HostrixInstallCheck/1.0"."""
import http.server
import os
import sys


class Handler(http.server.BaseHTTPRequestHandler):
    def version_string(self):
        return "HostrixInstallCheck/1.0"

    def do_HEAD(self):
        self.send_response(int(sys.argv[2]) if len(sys.argv) > 2 else 200)
        self.send_header("Content-Length", "0")
        self.end_headers()

    def log_message(self, *args):
        pass


server = http.server.HTTPServer(("127.0.0.1", 0), Handler)
with open(sys.argv[1] + ".tmp", "w") as port_file:
    port_file.write(str(server.server_address[1]))
os.rename(sys.argv[1] + ".tmp", sys.argv[1])
server.serve_forever()
