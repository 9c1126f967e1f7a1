"""Tornado serving "hello": hello_tornado.py VARIANT PORT [SERVER]"""
import sys

import tornado.ioloop
import tornado.web

variant, port = sys.argv[1], int(sys.argv[2])
server = sys.argv[3] if len(sys.argv) > 3 else ""


class Base(tornado.web.RequestHandler):
    def set_default_headers(self):
        if variant == "removed":
            self.clear_header("Server")
        elif variant == "forged":
            self.set_header("Server", server)

    def write_error(self, status_code, **kwargs):
        if variant == "custom-errors":
            self.finish("<!DOCTYPE html>\n<html><head><title>Not here</title></head>"
                        "<body><p>%d: nothing lives at this address.</p></body></html>\n" % status_code)
        else:
            super().write_error(status_code, **kwargs)


class Hello(Base):
    def get(self):
        self.write("hello\n")

    head = get


class Missing(Base):
    def prepare(self):
        raise tornado.web.HTTPError(404)


app = tornado.web.Application([(r"/", Hello)], default_handler_class=Missing)
app.listen(port, address="127.0.0.1")
tornado.ioloop.IOLoop.current().start()
