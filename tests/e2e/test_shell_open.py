import json
import unittest

from harness import E2ETest, OpenerRecord, page

ALLOWED = [
    "https://example.org/letters?id=7#top",
    "http://127.0.0.1:9/support",
    "HTTPS://Example.org/",
    "mailto:records@example.org?subject=Letter%20copy",
    "mailto:records@example.org?subject=Attachments%20follow&body=attach%3A%20none",
    "tel:+441234567890",
]

REFUSED = [
    "file:///etc/passwd",
    "smb://fileserver/share",
    "javascript:alert(1)",
    "/etc/passwd",
    "letters/draft.pdf",
    " https://example.org/",
    "https://example.org/a b",
    "https://user@example.org/",
    "https:example.org",
    "mailto:",
    "vbscript:msgbox(1)",
    "data:text/html,<b>x</b>",
    "--help",
    "",
    "\thttps://example.org/",
    "https://example.org/\x7f",
    "https://example.org/\nX-Injected: 1",
    "http://",
    "https://example.org\\@evil.example/",
    # Mail programs would attach the named local file.
    "mailto:records@example.org?attach=/etc/passwd",
    "MAILTO:records@example.org?subject=x&Attachment=%2Fetc%2Fpasswd",
    "mailto:records@example.org?%61TTACH=/etc/passwd",
    "mailto:records@example.org%3Fattach%3D/etc/passwd",
    "mailto:records@example.org?body=x%26attachment=file:///etc/passwd",
    "mailto:records@example.org?attach",
    "mailto:records@example.org?subject=100%",
]

# Stands in for the desktop's default handler: records its arguments, the
# signals it ignores and the descriptors it was started with.
RECORDER = """#!/bin/sh
/usr/bin/python3 -c '
import json, os, sys
shell, argv = sys.argv[1], sys.argv[2:]
sig = dict(line.split(":", 1) for line in open(f"/proc/{shell}/status") if line.startswith("Sig"))
fds = sorted(int(fd) for fd in os.listdir(f"/proc/{shell}/fd"))
record = {"argv": argv, "ignored": int(sig["SigIgn"], 16), "fds": fds}
os.write(0, (json.dumps(record) + "\\n").encode())
' "$$" "$@"
"""


class ShellOpenTest(E2ETest, unittest.TestCase):
    def setUp(self):
        super().setUp()
        self.opened = OpenerRecord(self, RECORDER)

    def start(self, script):
        self.origin.serve("/", page(script))
        return self.start_app(env=self.opened.env(), stdin=self.opened.stdin)

    def test_only_web_mail_and_phone_links_reach_the_default_handler(self):
        app = self.start(f"""
            const refused = [];
            for (const path of {json.dumps(REFUSED)}) refused.push([path, await call('plugin:shell|open', {{path}})]);
            const others = {{
              with: await call('plugin:shell|open', {{path: 'https://example.org/', with: 'firefox'}}),
              with_shell: await call('plugin:shell|open', {{path: 'https://example.org/', with: '/bin/sh'}}),
              no_path: await call('plugin:shell|open', {{}}),
              number: await call('plugin:shell|open', {{path: 7}}),
            }};
            const allowed = [];
            for (const path of {json.dumps(ALLOWED)}) allowed.push([path, await call('plugin:shell|open', {{path}})]);
            await report('done', {{refused, others, allowed}});
        """)
        done = self.origin.report("done")
        for path, result in done["allowed"]:
            self.assertEqual(result, {"ok": None}, path)
        for path, result in done["refused"]:
            self.assertIn("err", result, path)
            self.assertTrue(result["err"].startswith("refusing to open"), (path, result))
        others = done["others"]
        self.assertEqual(others["with"]["err"], others["with_shell"]["err"])
        self.assertIn("default handler", others["with"]["err"])
        self.assertEqual(others["no_path"]["err"], "invalid args for command: missing required key path")
        self.assertEqual(others["number"]["err"], "invalid args for command: path must be a string")

        self.opened.wait(len(ALLOWED))
        self.assertEqual(app.quit(), 0)
        self.assertEqual(app.stderr(), "")
        # Once each, and nothing for a refused link.
        records = self.opened.final()
        self.assertCountEqual([r["argv"] for r in records], [[url] for url in ALLOWED])
        for r in records:
            # The handler starts with no signal ignored that the program
            # ignores (SIGPIPE) and only the standard descriptors (plus the
            # one the shell reads its script from). Signals 32 and 33 are
            # the C library's own: posix_spawn leaves them ignored and each
            # program's C library takes them over.
            self.assertEqual(r["ignored"] & ~(0b11 << 31), 0)
            self.assertEqual(r["fds"][:3], [0, 1, 2])
            self.assertLessEqual(len(r["fds"]), 4, r["fds"])


if __name__ == "__main__":
    unittest.main()
