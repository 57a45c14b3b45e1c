"""Links the window does not show itself: mail and phone links and new-window
requests go to the desktop's handler, unknown schemes go nowhere, and in
every case the page on show stays as it was. Ordinary links still navigate."""
import json
import os
import unittest

from harness import REMOTE_ORIGIN, E2ETest, focus_main_window, page, stand_in_opener, wait_until, xdotool

# Each key makes the page do one thing, so the test can wait for its effect
# before the next: navigations in flight would cancel each other.
PAGE = """
window.marker = 'letters';
const actions = {
  m: () => { location.href = 'mailto:records@example.org?subject=Letter%20copy'; },
  l: () => document.getElementById('mail').click(),
  t: () => { location.href = 'tel:+441234567890'; },
  f: () => { location.href = 'foo:bar'; },
  n: () => document.getElementById('next').click(),
  r: () => report('state', {
    marker: window.marker, href: location.href,
    // Only the bridge and the plugins' own page behaviour: no global helper.
    invoke: typeof window.velmora.invoke, channel: typeof window.velmora.Channel,
    listen: typeof window.velmora.event.listen, store: typeof window.velmoraStore,
    alert: String(window.alert).includes('[native code]'),
    notification: String(window.Notification).includes('[native code]'),
  }),
};
document.addEventListener('keydown', (e) => { if (actions[e.key]) actions[e.key](); });
await report('loaded', true);
"""

LINKS = """
<a id="blank" target="_blank" href="https://example.org/letters?id=7"
   style="position:fixed;left:0;top:0;width:100%;height:240px;display:block;background:#dde">open in the browser</a>
<a id="mail" href="mailto:clinic@example.org">write to the clinic</a>
<a id="next" href="/next">next letter</a>
"""


class NavigationTest(E2ETest, unittest.TestCase):
    def setUp(self):
        super().setUp()
        self.bin = stand_in_opener(self, "#!/bin/sh\n/usr/bin/python3 -c 'import json, sys; "
                                         "print(json.dumps(sys.argv[1:]))' \"$@\" >> \"$(dirname \"$0\")/opened.jsonl\"\n")
        self.record = os.path.join(self.bin, "opened.jsonl")

    def opened(self):
        if not os.path.exists(self.record):
            return []
        with open(self.record) as f:
            return [json.loads(line) for line in f]

    def wait_opened(self, count):
        return wait_until(lambda: len(self.opened()) >= count and self.opened(), what=f"{count} links to be opened")

    def test_links_the_window_cannot_show_leave_the_page_in_place(self):
        self.origin.serve("/", page(PAGE, extra_html=LINKS))
        self.origin.serve("/next", page("await report('next', location.href);"))
        app = self.start_app(env={"PATH": self.bin + os.pathsep + os.environ["PATH"]})
        self.origin.report("loaded")
        window = focus_main_window(self.display)

        xdotool(self.display, "key", "m")  # location.href = "mailto:…"
        self.assertEqual(self.wait_opened(1)[-1], ["mailto:records@example.org?subject=Letter%20copy"])
        xdotool(self.display, "key", "l")  # a click on a mailto: link
        self.assertEqual(self.wait_opened(2)[-1], ["mailto:clinic@example.org"])
        xdotool(self.display, "key", "t")  # location.href = "tel:…"
        self.assertEqual(self.wait_opened(3)[-1], ["tel:+441234567890"])
        xdotool(self.display, "key", "f")  # an unknown scheme: dropped
        # A person clicks the target="_blank" link, which covers the top of the page.
        xdotool(self.display, "mousemove", "--window", window, "300", "150")
        xdotool(self.display, "click", "1")
        self.assertEqual(self.wait_opened(4)[-1], ["https://example.org/letters?id=7"])

        # The page is the one it was, its script state intact.
        xdotool(self.display, "key", "r")
        self.assertEqual(self.origin.report("state"), {
            "marker": "letters", "href": REMOTE_ORIGIN + "/", "invoke": "function", "channel": "function",
            "listen": "function", "store": "undefined", "alert": False, "notification": False})
        self.assertEqual(len(self.opened()), 4, "foo:bar reached no handler")

        # A link of the archive itself still navigates in the window.
        xdotool(self.display, "key", "n")
        self.assertEqual(self.origin.report("next"), REMOTE_ORIGIN + "/next")
        self.assertEqual(app.quit(), 0)
        self.assertEqual(app.stderr(), "")


if __name__ == "__main__":
    unittest.main()
