"""Twisted Web serving a folder, as `twistd web --path ROOT` does:
hello_twisted.py VARIANT PORT ROOT [SERVER [CERT KEY]]
With CERT and KEY it listens over TLS through the same "ssl:" endpoint `twistd web --listen`
builds (pyOpenSSL, Twisted's default options)."""
import sys

from twisted.internet import endpoints, reactor
from twisted.web import resource, server, static

variant, port, root = sys.argv[1], int(sys.argv[2]), sys.argv[3]
forged = sys.argv[4] if len(sys.argv) > 4 else ""
cert, key = (sys.argv[5], sys.argv[6]) if len(sys.argv) > 6 else ("", "")


class Request(server.Request):
    def setHeader(self, name, value):
        if isinstance(name, str):
            name = name.encode()
        if name.lower() == b"server":
            if variant == "removed":
                return
            if variant == "forged":
                value = forged.encode()
        super().setHeader(name, value)


if variant == "custom-errors":
    static.File.childNotFound = resource.ErrorPage(404, "Not here", "Nothing lives at this address.")

site = server.Site(static.File(root))
if variant in ("removed", "forged"):
    site.requestFactory = Request
if cert:
    description = f"ssl:{port}:interface=127.0.0.1:privateKey={key}:certKey={cert}"
    endpoints.serverFromString(reactor, description).listen(site)
else:
    endpoints.TCP4ServerEndpoint(reactor, port, interface="127.0.0.1").listen(site)
reactor.run()
