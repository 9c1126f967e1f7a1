"""aiohttp serving "hello": hello_aiohttp.py VARIANT PORT [SERVER]"""
import sys

from aiohttp import web

variant, port = sys.argv[1], int(sys.argv[2])
server = sys.argv[3] if len(sys.argv) > 3 else ""


async def hello(request):
    return web.Response(text="hello\n")


async def server_header(request, response):
    if variant == "removed":
        response.headers.pop("Server", None)
    elif variant == "forged":
        response.headers["Server"] = server


app = web.Application()
app.router.add_get("/", hello)
app.on_response_prepare.append(server_header)
web.run_app(app, host="127.0.0.1", port=port, print=None)
