"""A loopback HTTPS server that plays the update endpoint: serves what a test
puts in `files` (path -> bytes) with the test certificate, and records the
paths asked for. A path in `held` (path -> threading.Event) is answered only
once its event is set.

Run as a program it serves the files of a folder and prints its port:
    update_server.py --root DIR --cert server.pem --key server.key [--port N]
"""

import argparse
import http.server
import os
import ssl
import sys
import threading
import urllib.parse


class UpdateServer:
    def __init__(self, cert, key, port=0, root=None):
        self.files = {}
        self.held = {}
        self.requests = []
        self.root = root
        outer = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def do_GET(self):
                path = urllib.parse.urlsplit(self.path).path
                outer.requests.append(path)
                if path in outer.held:
                    outer.held[path].wait()
                data = outer.lookup(path)
                if data is None:
                    self.send_response(404)
                    self.send_header("Content-Length", "0")
                    self.end_headers()
                    return
                self.send_response(200)
                self.send_header("Content-Type", "application/octet-stream")
                self.send_header("Content-Length", str(len(data)))
                self.end_headers()
                # In pieces, so a download reports progress more than once.
                for start in range(0, len(data), 16384):
                    self.wfile.write(data[start:start + 16384])
                    self.wfile.flush()

        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(cert, key)
        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", port), Handler)
        self.server.daemon_threads = True
        self.server.socket = context.wrap_socket(self.server.socket, server_side=True)
        self.port = self.server.server_address[1]
        self.url = f"https://127.0.0.1:{self.port}"
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)

    def lookup(self, path):
        if path in self.files:
            return self.files[path]
        if self.root:
            full = os.path.realpath(os.path.join(self.root, path.lstrip("/")))
            if full.startswith(os.path.realpath(self.root) + os.sep) and os.path.isfile(full):
                with open(full, "rb") as f:
                    return f.read()
        return None

    def start(self):
        self.thread.start()
        return self

    def stop(self):
        self.server.shutdown()
        self.server.server_close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--port", type=int, default=0)
    args = parser.parse_args()
    server = UpdateServer(args.cert, args.key, args.port, args.root)
    print(server.port, flush=True)
    # Serves until the test closes our standard input.
    server.start()
    sys.stdin.read()
    server.stop()


if __name__ == "__main__":
    main()
