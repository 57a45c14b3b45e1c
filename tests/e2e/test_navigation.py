"""Links the window does not show itself: mail and phone links and new-window
requests go to the desktop's handler (from a page of another origin only on
the user's own click or key), unknown schemes and local files go nowhere,
and in every case the page on show stays as it was. Ordinary links still
navigate."""
import unittest
import urllib.parse

from harness import REMOTE_ORIGIN, E2ETest, OpenerRecord, Origin, focus_main_window, page, xdotool

OTHER_ORIGIN = "http://127.0.0.1:%d" % (urllib.parse.urlsplit(REMOTE_ORIGIN).port + 1)

# Each key makes the page do one thing, so the test can wait for its effect
# before the next: navigations in flight would cancel each other.
PAGE = """
window.marker = 'letters';
const actions = {
  m: () => { location.href = 'mailto:records@example.org?subject=Letter%20copy'; },
  l: () => document.getElementById('mail').click(),
  t: () => { location.href = 'tel:+441234567890'; },
  f: () => { location.href = 'foo:bar'; },
  x: () => { location.href = 'file:///etc/hostname'; },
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


# Covers the top of the page, where the test clicks.
BUTTON = """<button id="go" style="position:fixed;left:0;top:0;width:100%;height:240px">go</button>"""


class NavigationTest(E2ETest, unittest.TestCase):
    def setUp(self):
        super().setUp()
        self.opened = OpenerRecord(self)

    def start(self):
        return self.start_app(env=self.opened.env(), stdin=self.opened.stdin)

    def click_top(self, window):
        xdotool(self.display, "mousemove", "--window", window, "300", "150")
        xdotool(self.display, "click", "1")

    def test_links_the_window_cannot_show_leave_the_page_in_place(self):
        self.origin.serve("/", page(PAGE, extra_html=LINKS))
        self.origin.serve("/next", page("await report('next', location.href);"))
        app = self.start()
        self.origin.report("loaded")
        window = focus_main_window(self.display)

        xdotool(self.display, "key", "x")  # location.href = "file:…": a local file never takes the page's place
        xdotool(self.display, "key", "m")  # location.href = "mailto:…"
        self.assertEqual(self.opened.wait(1)[-1], ["mailto:records@example.org?subject=Letter%20copy"])
        xdotool(self.display, "key", "l")  # a click on a mailto: link
        self.assertEqual(self.opened.wait(2)[-1], ["mailto:clinic@example.org"])
        xdotool(self.display, "key", "t")  # location.href = "tel:…"
        self.assertEqual(self.opened.wait(3)[-1], ["tel:+441234567890"])
        xdotool(self.display, "key", "f")  # an unknown scheme: dropped
        # A person clicks the target="_blank" link, which covers the top of the page.
        self.click_top(window)
        self.assertEqual(self.opened.wait(4)[-1], ["https://example.org/letters?id=7"])

        # The page is the one it was, its script state intact.
        xdotool(self.display, "key", "r")
        self.assertEqual(self.origin.report("state"), {
            "marker": "letters", "href": REMOTE_ORIGIN + "/", "invoke": "function", "channel": "function",
            "listen": "function", "store": "undefined", "alert": False, "notification": False})

        # A link of the archive itself still navigates in the window.
        xdotool(self.display, "key", "n")
        self.assertEqual(self.origin.report("next"), REMOTE_ORIGIN + "/next")
        self.assertEqual(app.quit(), 0)
        self.assertEqual(app.stderr(), "")
        # Each link started the handler once; foo:bar and the file reached none.
        self.assertEqual(self.opened.final(), [
            ["mailto:records@example.org?subject=Letter%20copy"], ["mailto:clinic@example.org"],
            ["tel:+441234567890"], ["https://example.org/letters?id=7"]])

    def test_window_open_on_a_click_goes_to_the_desktop_and_gives_no_window(self):
        self.origin.serve("/", page("""
            document.getElementById('go').onclick = () => {
              const opened = window.open('https://example.org/x');
              report('clicked', {opened: opened === null ? null : typeof opened, href: location.href});
            };
            await report('loaded', true);
        """, extra_html=BUTTON))
        app = self.start()
        self.origin.report("loaded")
        self.click_top(focus_main_window(self.display))
        self.assertEqual(self.origin.report("clicked"), {"opened": None, "href": REMOTE_ORIGIN + "/"})
        self.assertEqual(self.opened.wait(1), [["https://example.org/x"]])
        self.assertEqual(app.quit(), 0)
        self.assertEqual(self.opened.final(), [["https://example.org/x"]], "started once")

    def test_a_page_of_another_origin_sends_links_out_only_on_the_users_click(self):
        other = Origin(OTHER_ORIGIN).start()
        self.addCleanup(other.stop)
        self.origin.serve("/", page(f"location.href = '{OTHER_ORIGIN}/elsewhere';"))
        other.serve("/elsewhere", page("""
            window.marker = 'elsewhere';
            // No click, no key: these go nowhere.
            location.href = 'mailto:unasked@example.org?subject=x';
            await report('tried', 'mailto');
            location.href = 'tel:+440000000000';
            await report('tried', 'tel');
            document.getElementById('go').onclick = () => {
              location.href = 'mailto:asked@example.org';
              report('clicked', {marker: window.marker, href: location.href});
            };
            document.addEventListener('keydown', () => report('state', {marker: window.marker, href: location.href}));
            await report('loaded', true);
        """, extra_html=BUTTON))
        app = self.start()
        other.report("loaded")
        window = focus_main_window(self.display)
        self.click_top(window)
        self.assertEqual(other.report("clicked"), {"marker": "elsewhere", "href": OTHER_ORIGIN + "/elsewhere"})
        self.assertEqual(self.opened.wait(1), [["mailto:asked@example.org"]])
        xdotool(self.display, "key", "r")
        self.assertEqual(other.report("state"), {"marker": "elsewhere", "href": OTHER_ORIGIN + "/elsewhere"})
        self.assertEqual(app.quit(), 0)
        self.assertEqual(self.opened.final(), [["mailto:asked@example.org"]])


if __name__ == "__main__":
    unittest.main()
