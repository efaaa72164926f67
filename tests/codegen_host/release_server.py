#!/usr/bin/env python3
"""A toolchain release host on 127.0.0.1 for the download tests, serving from one folder:
  GET /repos/<repo>/releases/latest           metadata.json, else 404
  GET /<repo>/releases/latest                 302 to /<repo>/releases/tag/<tag.txt>
  GET /<repo>/releases/download/<tag>/<name>  assets/<tag>/<name>, or 302 to redirect_asset.txt
  GET /elsewhere/<tag>/<name>                 assets/<tag>/<name>
Every request adds a line to requests.txt. With "hang", no request is ever answered.
Usage: release_server.py <folder> [hang]; the port goes to <folder>/port.txt."""
import http.server
import os
import sys
import time

FOLDER = sys.argv[1]
HANG = len(sys.argv) > 2 and sys.argv[2] == "hang"


def read(name):
    path = os.path.join(FOLDER, name)
    if not os.path.isfile(path):
        return None
    with open(path, "rb") as f:
        return f.read()


class Handler(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def answer(self, code, body=b"", location=None):
        self.send_response(code)
        if location:
            self.send_header("Location", location)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        with open(os.path.join(FOLDER, "requests.txt"), "a", encoding="utf-8") as f:
            f.write(self.path + "\n")
        if HANG:
            time.sleep(120)
            return
        parts = self.path.strip("/").split("/")
        if parts[0] == "repos" and parts[-2:] == ["releases", "latest"]:
            body = read("metadata.json")
            return self.answer(200, body) if body is not None else self.answer(404)
        if parts[-2:] == ["releases", "latest"]:
            tag = (read("tag.txt") or b"").decode().strip()
            return self.answer(302, location="/%s/%s/releases/tag/%s" % (parts[0], parts[1], tag))
        if parts[0] == "elsewhere" and len(parts) == 3:
            body = read(os.path.join("assets", parts[1], parts[2]))
            return self.answer(200, body) if body is not None else self.answer(404)
        if len(parts) >= 6 and parts[2:4] == ["releases", "download"]:
            away = read("redirect_asset.txt")
            if away:
                return self.answer(302, location=away.decode().strip())
            body = read(os.path.join("assets", parts[4], parts[5]))
            return self.answer(200, body) if body is not None else self.answer(404)
        return self.answer(200, b"a release page\n")


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
with open(os.path.join(FOLDER, "port.txt.new"), "w", encoding="utf-8") as f:
    f.write(str(server.server_address[1]))
os.rename(os.path.join(FOLDER, "port.txt.new"), os.path.join(FOLDER, "port.txt"))
server.serve_forever()
