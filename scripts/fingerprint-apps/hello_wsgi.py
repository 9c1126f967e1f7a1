"""The smallest WSGI application: "hello" at /, 404 elsewhere."""


def app(environ, start_response):
    if environ.get("PATH_INFO", "/") in ("/", "/index.html"):
        body = b"hello\n"
        status = "200 OK"
    else:
        body = b"not found\n"
        status = "404 Not Found"
    start_response(status, [("Content-Type", "text/plain"), ("Content-Length", str(len(body)))])
    return [body]
