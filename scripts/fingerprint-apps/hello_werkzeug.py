"""Werkzeug's development server with the WSGI application: hello_werkzeug.py PORT"""
import os
import sys

from werkzeug.serving import run_simple

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from hello_wsgi import app  # noqa: E402

run_simple("127.0.0.1", int(sys.argv[1]), app)
