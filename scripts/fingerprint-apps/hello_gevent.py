"""gevent's WSGI server with the WSGI application: hello_gevent.py PORT"""
import os
import sys

from gevent.pywsgi import WSGIServer

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from hello_wsgi import app  # noqa: E402

WSGIServer(("127.0.0.1", int(sys.argv[1])), app).serve_forever()
