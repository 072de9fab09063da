"""A probe of tools/ behind its line protocol: one request per line, words
separated by spaces (bytes as hex, "-" for an empty argument), one answer
per line; "BAD <why>" answers a malformed request."""

import subprocess


class Probe:
    def __init__(self, path):
        self.proc = subprocess.Popen([str(path)], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, bufsize=1)

    def __call__(self, *args):
        words = [a.hex() if isinstance(a, (bytes, bytearray)) else str(a) for a in args]
        words = [w if w else "-" for w in words]
        self.proc.stdin.write(" ".join(words) + "\n")
        answer = self.proc.stdout.readline().rstrip("\n")
        assert not answer.startswith("BAD "), answer
        return answer

    def close(self):
        self.proc.stdin.close()
        assert self.proc.wait(timeout=30) == 0
