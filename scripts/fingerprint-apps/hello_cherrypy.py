"""CherryPy serving "hello": hello_cherrypy.py VARIANT PORT ROOT [SERVER]"""
import sys

import cherrypy

variant, port, root = sys.argv[1], int(sys.argv[2]), sys.argv[3]
forged = sys.argv[4] if len(sys.argv) > 4 else ""


class Root:
    @cherrypy.expose
    def index(self):
        return "hello\n"


config = {
    "global": {
        "server.socket_host": "127.0.0.1",
        "server.socket_port": port,
        "engine.autoreload.on": False,
        "log.screen": False,
    },
}
if variant == "forged":
    config["/"] = {"response.headers.server": forged}
if variant == "custom-errors":
    config["/"] = {"error_page.404": root + "/404.html"}
cherrypy.quickstart(Root(), "/", config)
