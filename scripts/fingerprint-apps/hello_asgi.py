"""The smallest ASGI application: "hello" at /, 404 elsewhere."""


async def app(scope, receive, send):
    if scope["type"] != "http":
        return
    if scope["path"] in ("/", "/index.html"):
        status, body = 200, b"hello\n"
    else:
        status, body = 404, b"not found\n"
    await send({
        "type": "http.response.start",
        "status": status,
        "headers": [(b"content-type", b"text/plain"), (b"content-length", str(len(body)).encode())],
    })
    await send({"type": "http.response.body", "body": body})
