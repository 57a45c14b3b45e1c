import base64
import io
import json
import os
import shutil
import subprocess
import tarfile
import tempfile
import unittest

from harness import APP_DIR, BUILD_DIR, E2ETest, page
from update_server import UpdateServer

KEYS = os.path.join(BUILD_DIR, "test-keys")
# The same program built as release 2.0.0, in an application folder of its own.
NEXT_RELEASE_DIR = os.path.join(BUILD_DIR, "next-release")
MANIFEST_PATH = "/storage/v1/object/public/desktop-releases/latest.json"
UPDATE_PORT = int(os.environ["VELMORA_UPDATE_HOST"].rsplit(":", 1)[1])

# Checks, then downloads and installs with a progress channel; reports the
# check, the outcome and every progress message once the last has arrived.
UPDATE_SCRIPT = """
const found = await call('plugin:updater|check', {});
await report('check', found);
const events = [];
let finished = false;
const onEvent = new velmora.Channel(m => { events.push(m); if (m.event === 'Finished') finished = true; });
const outcome = await call('plugin:updater|download_and_install', {rid: found.ok.rid, onEvent});
for (let i = 0; outcome.ok !== undefined && !finished && i < 200; i++) await new Promise(r => setTimeout(r, 50));
await report('outcome', {outcome, events});
"""


class UpdaterTest(E2ETest, unittest.TestCase):
    def setUp(self):
        super().setUp()
        # The program runs from a copy: an update replaces that copy's folder,
        # never the build tree.
        self.place = tempfile.mkdtemp(prefix="velmora-install-")
        self.addCleanup(shutil.rmtree, self.place, True)
        self.app_dir = os.path.join(self.place, "app")
        shutil.copytree(APP_DIR, self.app_dir, symlinks=True)
        with open(os.path.join(self.app_dir, "Resources", "old-release.txt"), "w") as f:
            f.write("1.0.0-beta.1")
        self.updates = UpdateServer(os.path.join(KEYS, "server.pem"), os.path.join(KEYS, "server.key"),
                                    UPDATE_PORT).start()
        self.addCleanup(self.updates.stop)

    def new_bundle(self, version="2.0.0"):
        """A gzip tar of the next release's application folder: the program
        built as 2.0.0, its version file, the offline page and a marker.
        Another `version` only changes what the version file and the marker
        say (a release the update host could offer)."""
        data = io.BytesIO()

        def add_text(name, text):
            info = tarfile.TarInfo(name)
            info.size = len(text)
            tar.addfile(info, io.BytesIO(text))

        with tarfile.open(fileobj=data, mode="w:gz") as tar:
            tar.add(os.path.join(NEXT_RELEASE_DIR, "bin"), arcname="app/bin")
            if version == "2.0.0":
                tar.add(os.path.join(NEXT_RELEASE_DIR, "Resources", "version"), arcname="app/Resources/version")
            else:
                add_text("app/Resources/version", f"{version}\n".encode())
            tar.add(os.path.join(APP_DIR, "Resources", "offline.html"), arcname="app/Resources/offline.html")
            add_text("app/Resources/release.txt", version.encode())
        return data.getvalue()

    def sign(self, archive, comment="timestamp:1780000000\tfile:velmora-2.0.0.tar.gz"):
        work = tempfile.mkdtemp(prefix="velmora-sign-")
        self.addCleanup(shutil.rmtree, work, True)
        path = os.path.join(work, "update.tar.gz")
        with open(path, "wb") as f:
            f.write(archive)
        subprocess.run(["minisign", "-S", "-s", os.path.join(KEYS, "update.key"), "-m", path, "-t", comment],
                       check=True, stdout=subprocess.DEVNULL)
        with open(path + ".minisig", "rb") as f:
            return f.read()

    def publish(self, archive, signature, version="2.0.0"):
        self.updates.files[f"/velmora-{version}.tar.gz"] = archive
        manifest = {
            "version": version,
            "notes": "Faster letter search",
            "pub_date": "2026-12-01T08:00:00Z",
            "platforms": {"linux-x86_64-app": {"url": f"{self.updates.url}/velmora-{version}.tar.gz",
                                               "signature": base64.b64encode(signature).decode()}},
        }
        self.updates.files[MANIFEST_PATH] = json.dumps(manifest).encode()

    def tree(self):
        found = {}
        for base, dirs, files in os.walk(self.app_dir):
            for name in files:
                path = os.path.join(base, name)
                with open(path, "rb") as f:
                    found[os.path.relpath(path, self.app_dir)] = f.read()
        return found

    def run_update(self):
        self.origin.serve("/", page(UPDATE_SCRIPT))
        app = self.start_app(executable=os.path.join(self.app_dir, "bin", "velmora"))
        found = self.origin.report("check")
        result = self.origin.report("outcome")
        return app, found, result

    def test_check_then_download_and_install_replaces_the_installation(self):
        archive = self.new_bundle()
        self.publish(archive, self.sign(archive))
        app, found, result = self.run_update()

        update = found["ok"]
        self.assertEqual(update["version"], "2.0.0")
        self.assertEqual(update["currentVersion"], "1.0.0-beta.1")
        self.assertEqual(update["date"], "2026-12-01T08:00:00Z")
        self.assertEqual(update["body"], "Faster letter search")
        self.assertIsInstance(update["rid"], int)
        self.assertEqual(result["outcome"], {"ok": None})

        events = result["events"]
        self.assertEqual(events[0], {"event": "Started", "data": {"contentLength": len(archive)}})
        self.assertEqual(events[-1], {"event": "Finished"})
        progress = events[1:-1]
        self.assertTrue(progress and all(e["event"] == "Progress" for e in progress), events)
        self.assertEqual(sum(e["data"]["chunkLength"] for e in progress), len(archive))

        tree = self.tree()
        self.assertEqual(tree["Resources/release.txt"], b"2.0.0")
        self.assertEqual(tree["Resources/version"], b"2.0.0\n")
        self.assertNotIn("Resources/old-release.txt", tree)
        self.assertTrue(os.access(os.path.join(self.app_dir, "bin", "velmora"), os.X_OK))
        self.assertEqual(os.listdir(self.place), ["app"], "no staging folder is left behind")
        self.assertEqual(self.updates.requests, [MANIFEST_PATH, "/velmora-2.0.0.tar.gz"])
        # The running program carries on until it is asked to quit.
        self.assertEqual(app.quit(), 0)

        # The next launch runs the new release, which has nothing newer to find.
        self.origin.serve("/", page("""
            await report('relaunch', {version: await call('plugin:app|version', {}),
                                      check: await call('plugin:updater|check', {})});
        """))
        relaunched = self.start_app(executable=os.path.join(self.app_dir, "bin", "velmora"))
        self.assertEqual(self.origin.report("relaunch"), {"version": {"ok": "2.0.0"}, "check": {"ok": None}})
        self.assertEqual(relaunched.quit(), 0)

    def test_an_edited_trusted_comment_leaves_the_installation_untouched(self):
        archive = self.new_bundle()
        signature = self.sign(archive).replace(b"timestamp:1780000000", b"timestamp:1880000000")
        self.publish(archive, signature)
        before = self.tree()
        app, found, result = self.run_update()

        self.assertEqual(found["ok"]["version"], "2.0.0")
        self.assertIn("trusted comment of the update signature has been altered", result["outcome"]["err"])
        self.assertEqual(self.tree(), before)
        self.assertEqual(os.listdir(self.place), ["app"])
        self.assertEqual(app.quit(), 0)

    def test_an_older_release_offered_after_an_update_is_neither_offered_nor_installed(self):
        """2.0.0 installs while 1.0.0-beta.1 runs on; the update host then
        offers 1.5.0 again. A 1.5.0 downloaded before 2.0.0 went in cannot
        be installed either."""
        older, newer = self.new_bundle("1.5.0"), self.new_bundle("2.0.0")
        older_signature, newer_signature = self.sign(older), self.sign(newer)
        self.publish(older, older_signature, "1.5.0")
        self.origin.serve("/", page("""
            const go = async (step) => { while ((await fetch('/go/' + step)).status !== 200)
                                           await new Promise(r => setTimeout(r, 50)); };
            const early = await call('plugin:updater|check', {});
            const downloaded = await call('plugin:updater|download', {rid: early.ok.rid});
            await report('early', {early, downloaded});
            await go('newer');
            const newer = await call('plugin:updater|check', {});
            const installed = await call('plugin:updater|download_and_install', {rid: newer.ok.rid});
            await report('newer', {newer, installed});
            await go('older-again');
            await report('older-again', {
                check: await call('plugin:updater|check', {}),
                install: await call('plugin:updater|install', {rid: early.ok.rid}),
                downloadAndInstall: await call('plugin:updater|download_and_install', {rid: early.ok.rid}),
            });
        """))
        app = self.start_app(executable=os.path.join(self.app_dir, "bin", "velmora"))
        early = self.origin.report("early")
        self.assertEqual(early["early"]["ok"]["version"], "1.5.0")
        self.assertEqual(early["downloaded"], {"ok": None})

        self.publish(newer, newer_signature, "2.0.0")
        self.origin.serve("/go/newer", "")
        newer_report = self.origin.report("newer")
        self.assertEqual(newer_report["newer"]["ok"]["version"], "2.0.0")
        self.assertEqual(newer_report["installed"], {"ok": None})
        self.assertEqual(self.tree()["Resources/version"], b"2.0.0\n")

        self.publish(older, older_signature, "1.5.0")
        self.origin.serve("/go/older-again", "")
        again = self.origin.report("older-again")
        self.assertEqual(again["check"], {"ok": None})
        for refused in (again["install"], again["downloadAndInstall"]):
            self.assertIn("holds version 1.5.0, which is not newer than the installed 2.0.0", refused.get("err", ""),
                          again)
        tree = self.tree()
        self.assertEqual(tree["Resources/version"], b"2.0.0\n")
        self.assertEqual(tree["Resources/release.txt"], b"2.0.0")
        self.assertEqual(os.listdir(self.place), ["app"])
        self.assertEqual(app.quit(), 0)


if __name__ == "__main__":
    unittest.main()
