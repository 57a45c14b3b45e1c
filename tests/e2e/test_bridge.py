import unittest
import urllib.parse

from harness import REMOTE_ORIGIN, E2ETest, Origin, page

OTHER_ORIGIN = "http://127.0.0.1:%d" % (urllib.parse.urlsplit(REMOTE_ORIGIN).port + 1)

CALLS = """
const keys = ['plugin:app|version', 'plugin:app|name', 'plugin:app|identifier', 'plugin:app|shell_version',
              'plugin:window|title', 'plugin:tray|new', 'plugin:tray|set_tooltip', 'plugin:app|register_listener',
              'plugin:app|remove_listener', 'plugin:webview|internal_toggle_devtools', 'plugin:webview|print',
              'plugin:app|app_hide', 'version', 'plugin:APP|version'];
const out = {};
for (const k of keys) out[k] = await call(k);
await report(REPORT, out);
"""


class BridgeTest(E2ETest, unittest.TestCase):
    def setUp(self):
        super().setUp()
        self.other = Origin(OTHER_ORIGIN).start()
        self.addCleanup(self.other.stop)

    def test_remote_origin_page_is_served_and_refused_keys_get_exact_texts(self):
        self.origin.serve("/", page(CALLS.replace("REPORT", "'calls'")))
        self.start_app()
        got = self.origin.report("calls")
        expected = {
            "plugin:app|version": {"ok": "1.0.0-beta.1"},
            "plugin:app|name": {"ok": "Velmora"},
            "plugin:app|identifier": {"ok": "health.velmora.desktop"},
            "plugin:window|title": {"ok": "Velmora"},
            "plugin:tray|new": {"err": "plugin tray not found"},
            "plugin:tray|set_tooltip": {"err": "plugin tray not found"},
            "plugin:app|register_listener": {"err": "Command register_listener not found"},
            "plugin:app|remove_listener": {"err": "Command remove_listener not found"},
            "plugin:webview|internal_toggle_devtools": {"err": "Command internal_toggle_devtools not found"},
            "plugin:webview|print": {"err": "Command plugin:webview|print not allowed by ACL"},
            "plugin:app|app_hide": {"err": "Command plugin:app|app_hide not allowed by ACL"},
            "version": {"err": "Command version not found"},
            "plugin:APP|version": {"err": "Command plugin:APP|version not allowed by ACL"},
        }
        for key, answer in expected.items():
            self.assertEqual(got[key], answer, key)
        self.assertIn("ok", got["plugin:app|shell_version"])

    def test_a_page_of_another_origin_in_the_same_window_is_refused(self):
        # The window starts on the remote origin, which sends it on to a page
        # of another loopback origin; that page gets the injected script too.
        self.origin.serve("/", page(f"location.href = '{OTHER_ORIGIN}/elsewhere';"))
        self.other.serve("/elsewhere", page(CALLS.replace("REPORT", "'calls'")))
        self.start_app()
        got = self.other.report("calls")
        for key in ("plugin:app|version", "plugin:window|title"):
            self.assertEqual(got[key], {"err": f"Command {key} not allowed by ACL"})

    def test_a_cross_origin_iframe_cannot_get_a_call_through(self):
        frame = page("""
            const result = {hasBridge: typeof window.velmora !== 'undefined'};
            try { result.parentBridge = typeof parent.velmora; } catch (e) { result.parentBridge = 'blocked'; }
            try {
              const r = await fetch('velmora-ipc://localhost/' + encodeURIComponent('plugin:app|version'), {
                method: 'POST', body: '{}', headers: {'Content-Type': 'application/json',
                'Velmora-Invoke-Key': 'guessed', 'Velmora-Callback': '1', 'Velmora-Error': '2'}});
              result.direct = r.status + ' ' + await r.text();
            } catch (e) { result.direct = 'failed: ' + e; }
            // The parent page relays a call for the frame through postMessage.
            result.relayed = await new Promise(resolve => {
              window.addEventListener('message', e => resolve(e.data));
              parent.postMessage('plugin:app|version', '*');
            });
            await report('frame', result);
        """)
        self.other.serve("/frame", frame)
        self.origin.serve("/", page(f"""
            window.addEventListener('message', async e => {{
              e.source.postMessage(await call(e.data), e.origin);
            }});
            const f = document.createElement('iframe');
            f.src = '{OTHER_ORIGIN}/frame';
            document.body.appendChild(f);
        """))
        self.start_app()
        got = self.other.report("frame")
        self.assertFalse(got["hasBridge"])
        self.assertEqual(got["parentBridge"], "blocked")
        self.assertTrue(got["direct"].startswith("400 ") or got["direct"].startswith("failed"), got["direct"])
        self.assertNotIn("1.0.0-beta.1", got["direct"])
        # What the trusted page chooses to relay is its own business.
        self.assertEqual(got["relayed"], {"ok": "1.0.0-beta.1"})


if __name__ == "__main__":
    unittest.main()
