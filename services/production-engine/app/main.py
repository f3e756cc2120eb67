"""Stand-in production engine for development and tests.

A plain ASGI callable served by uvicorn. It answers GET /api/v1/health and nothing else,
letting the pages of the origins in VEXA_CORS_ORIGINS (comma-separated) read its replies.
With VEXA_ENGINE_REPORT_FILE set it writes how it was started (command line, folder,
environment) to that file as JSON before serving, so tests can check the launch.
"""

import json
import os
import sys

HEALTH_PATH = "/api/v1/health"
HEALTH_BODY = json.dumps({"ok": True, "service": "vexa-studio"}).encode()
CORS_ORIGINS = {o.strip().encode() for o in os.environ.get("VEXA_CORS_ORIGINS", "").split(",") if o.strip()}


def _command_line():
    try:
        with open("/proc/self/cmdline", "rb") as f:
            raw = f.read()
        return [part.decode("utf-8", "replace") for part in raw.split(b"\0") if part]
    except OSError:
        return [sys.executable] + sys.argv


def _write_report(path):
    report = {
        "argv": _command_line(),
        "cwd": os.getcwd(),
        "env": dict(os.environ),
        "pid": os.getpid(),
    }
    tmp = path + ".tmp"
    with open(tmp, "w", encoding="utf-8") as f:
        json.dump(report, f)
    os.replace(tmp, path)


if os.environ.get("VEXA_ENGINE_REPORT_FILE"):
    _write_report(os.environ["VEXA_ENGINE_REPORT_FILE"])


async def _send(send, scope, status, body, content_type):
    headers = [(b"content-type", content_type), (b"content-length", str(len(body)).encode())]
    origin = dict(scope.get("headers", [])).get(b"origin")
    if origin in CORS_ORIGINS:
        headers += [(b"access-control-allow-origin", origin), (b"vary", b"Origin")]
    await send({"type": "http.response.start", "status": status, "headers": headers})
    await send({"type": "http.response.body", "body": body})


async def app(scope, receive, send):
    if scope["type"] == "lifespan":
        while True:
            message = await receive()
            if message["type"] == "lifespan.startup":
                await send({"type": "lifespan.startup.complete"})
            elif message["type"] == "lifespan.shutdown":
                await send({"type": "lifespan.shutdown.complete"})
                return
    if scope["type"] != "http":
        return
    if scope["method"] == "GET" and scope["path"] == HEALTH_PATH:
        await _send(send, scope, 200, HEALTH_BODY, b"application/json")
    else:
        await _send(send, scope, 404, b'{"detail":"Not Found"}', b"application/json")
