import json
import os
import signal
import subprocess
import unittest

import dbus

from harness import DEADLINE, E2ETest, page

SERVICE = "org.freedesktop.Notifications"
PATH = "/org/freedesktop/Notifications"

# Granted to pages, but not commands of the plugin.
UNSERVED = ["batch", "cancel", "check_permissions", "create_channel", "delete_channel", "get_active", "get_pending",
            "list_channels", "permission_state", "register_action_types", "register_listener", "remove_active", "show"]


class SessionBus:
    """A private D-Bus session bus, optionally with python-dbusmock's
    notification daemon on it."""

    def __init__(self):
        self.proc = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                                     stdout=subprocess.PIPE, text=True)
        self.address = self.proc.stdout.readline().strip()
        if not self.address:
            raise RuntimeError("dbus-daemon did not start")
        self.env = dict(os.environ, DBUS_SESSION_BUS_ADDRESS=self.address)
        self.daemon = None

    def start_notification_daemon(self):
        self.daemon = subprocess.Popen(
            ["/usr/bin/python3", "-m", "dbusmock", "--session", "--template", "notification_daemon"],
            env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        subprocess.run(["gdbus", "wait", "--session", "--timeout", str(int(DEADLINE)), SERVICE], env=self.env, check=True)

    def notify_calls(self):
        """(app name, summary, body) of every Notify the daemon received."""
        bus = dbus.bus.BusConnection(self.address)
        try:
            mock = bus.get_object(SERVICE, PATH)
            calls = mock.GetCalls(dbus_interface="org.freedesktop.DBus.Mock")
            return [(str(args[0]), str(args[3]), str(args[4])) for _, method, args in calls if method == "Notify"]
        finally:
            bus.close()

    def stop(self):
        for proc in (self.daemon, self.proc):
            if proc and proc.poll() is None:
                proc.kill()
                proc.wait()
        self.proc.stdout.close()


class NotificationTest(E2ETest, unittest.TestCase):
    def start_with_bus(self, script, daemon=True, stuck=False):
        bus = SessionBus()
        self.addCleanup(bus.stop)
        if daemon:
            bus.start_notification_daemon()
        if stuck:
            bus.daemon.send_signal(signal.SIGSTOP)  # keeps its bus name, answers nothing
        self.origin.serve("/", page(script))
        app = self.start_app(env={"DBUS_SESSION_BUS_ADDRESS": bus.address})
        return bus, app

    def test_page_notifications_reach_the_desktop_service(self):
        bus, app = self.start_with_bus(f"""
            const direct = await call('plugin:notification|notify',
                                      {{title: 'Brief für Dr. Ørsted', body: 'Referral letter filed.\\nSecond line'}});
            const bare = await call('plugin:notification|notify', {{title: 'Title only'}});
            const untitled = await call('plugin:notification|notify', {{body: 'no title'}});
            const wrong = await call('plugin:notification|notify', {{title: 'x', body: 3}});
            const granted = await call('plugin:notification|is_permission_granted', {{}});
            const requested = await call('plugin:notification|request_permission', {{}});
            const unserved = {{}};
            for (const name of {json.dumps(UNSERVED)})
              unserved[name] = await call('plugin:notification|' + name, {{}});
            const answer = await Notification.requestPermission();
            const web = new Notification('Web title', {{body: 'Web body', tag: 'letters'}});
            const event = await new Promise((resolve) => {{
              web.onshow = () => resolve('show');
              web.addEventListener('error', () => resolve('error'));
            }});
            await report('done', {{direct, bare, untitled, wrong, granted, requested, unserved, answer,
                                   permission: Notification.permission, event, title: web.title, body: web.body,
                                   tag: web.tag}});
        """)
        done = self.origin.report("done")
        self.assertEqual(done["direct"], {"ok": None})
        self.assertEqual(done["bare"], {"ok": None})
        self.assertEqual(done["untitled"], {"err": "invalid args for command: missing required key title"})
        self.assertEqual(done["wrong"], {"err": "invalid args for command: body must be a string"})
        self.assertEqual(done["granted"], {"ok": True})
        self.assertEqual(done["requested"], {"ok": "granted"})
        self.assertEqual(done["unserved"], {name: {"err": f"Command {name} not found"} for name in UNSERVED})
        self.assertEqual((done["answer"], done["permission"], done["event"]), ("granted", "granted", "show"))
        self.assertEqual((done["title"], done["body"], done["tag"]), ("Web title", "Web body", "letters"))
        self.assertEqual(bus.notify_calls(), [
            ("Velmora", "Brief für Dr. Ørsted", "Referral letter filed.\nSecond line"),
            ("Velmora", "Title only", ""),
            ("Velmora", "Web title", "Web body"),
        ])
        self.assertEqual(app.quit(), 0)
        self.assertEqual(app.stderr(), "")

    def test_without_a_notification_service_calls_fail_with_a_clear_error(self):
        script = """
            const notify = await call('plugin:notification|notify', {title: 'Letter ready', body: 'x'});
            const granted = await call('plugin:notification|is_permission_granted', {});
            const answer = await Notification.requestPermission();
            const event = await new Promise((resolve) => {
              const web = new Notification('Web title');
              web.onshow = () => resolve('show');
              web.onerror = () => resolve('error');
            });
            await report('done', {notify, granted, answer, permission: Notification.permission, event});
        """
        cases = [
            ("a session bus without a notification service", None,
             "notifications are not available: no notification service is running in this desktop session"),
            ("no session bus at all", "unix:path=/nonexistent/velmora-bus",
             "notifications are not available: the session bus cannot be reached: "),
        ]
        for count, (name, address, error) in enumerate(cases, start=1):
            with self.subTest(name):
                if address is None:
                    _, app = self.start_with_bus(script, daemon=False)
                else:
                    self.origin.serve("/", page(script))
                    app = self.start_app(env={"DBUS_SESSION_BUS_ADDRESS": address})
                done = self.origin.report("done", count=count)
                self.assertTrue(done["notify"]["err"].startswith(error), done["notify"])
                self.assertEqual(done["granted"], {"ok": False})
                self.assertEqual((done["answer"], done["permission"], done["event"]), ("denied", "denied", "error"))
                self.assertEqual(app.quit(), 0)

    def test_a_stuck_service_fails_the_call_without_stalling_the_window(self):
        self.start_with_bus("""
            let settled = false;
            const pending = call('plugin:notification|notify', {title: 'Letter ready'}).finally(() => { settled = true; });
            // The bridge answers this one on the main thread while the
            // notification waits for the service.
            const other = await call('plugin:notification|get_active', {});
            await report('meanwhile', {other, settled});
            await report('stuck', await pending);
        """, stuck=True)
        self.assertEqual(self.origin.report("meanwhile"),
                         {"other": {"err": "Command get_active not found"}, "settled": False})
        self.assertEqual(self.origin.report("stuck"), {
            "err": "notifications are not available: the notification service did not answer within 5000 ms"})

if __name__ == "__main__":
    unittest.main()
