"""A repository server that can be made to misbehave while a launcher uses it, for the faults seen
from the window: it serves a repository folder on 127.0.0.1 like any static server, but sends tool
payloads (zips) slowly, and answers the catalogue with garbage while the file `garbage` exists in
its control folder. It prints its port on the first line of standard output.

    slow_server.py REPOSITORY CONTROL_DIR
"""
import http.server
import os
import sys
import time

repository, control = sys.argv[1], sys.argv[2]


class Handler(http.server.SimpleHTTPRequestHandler):
    def __init__(self, *args, **kwargs):
        super().__init__(*args, directory=repository, **kwargs)

    def log_message(self, *args):
        pass

    def translate_path(self, path):
        # The repository is served under /repo/, as the reference server serves it.
        if path.startswith("/repo/"):
            path = path[len("/repo"):]
        return super().translate_path(path)

    def do_GET(self):
        path = self.path.split("?")[0]
        if path.endswith("apps_manifest.json") and os.path.exists(os.path.join(control, "garbage")):
            body = b"<html>502 Bad Gateway</html>\x00\xff{"
            self.send_response(200)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)
            return
        if path.endswith(".zip"):
            file = self.translate_path(path)
            try:
                data = open(file, "rb").read()
            except OSError:
                self.send_error(404)
                return
            self.send_response(200)
            self.send_header("Content-Type", "application/zip")
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            # About 1 KB a second: slow enough to stop the server under way, never silent long.
            for at in range(0, len(data), 256):
                self.wfile.write(data[at:at + 256])
                self.wfile.flush()
                time.sleep(0.25)
            return
        super().do_GET()


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
server.daemon_threads = True
print(server.server_address[1], flush=True)
server.serve_forever()
