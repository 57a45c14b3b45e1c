import json
import os
import tempfile
import unittest

from harness import E2ETest, store_page


FIRST_RUN = """
const seen = [];
const unlisten = await velmora.event.listen('store://change', e => seen.push(e.payload));
// A listener registered by hand keeps its page-side handler after unlisten,
// so anything the native side still sent would show up here.
const rawSeen = [];
const handler = velmora.transformCallback(e => rawSeen.push(e.payload));
const eventId = await velmora.invoke('plugin:event|listen', {event: 'store://change', target: null, handler});
const store = await velmoraStore.load('prefs/settings.json', {defaults: {theme: 'light'}});
const later = await velmoraStore.load('later.json', {autoSave: false});
await store.set('theme', 'dark');
await store.set('recent', ['letter-17', 'letter-4']);
await later.set('draft', 'Dear colleague,');
const same = await velmoraStore.getStore('prefs/settings.json');
await report('first', {
  rid: store.rid, sameRid: same && same.rid, theme: await store.get('theme'),
  entries: await store.entries(), length: await store.length(),
});

// Events travel in order, so once the marker is back, every store event sent
// before it has arrived too.
const marker = () => new Promise(async resolve => {
  const stop = await velmora.event.listen('test/marker', async () => { await stop(); resolve(); });
  await velmora.event.emitTo('main', 'test/marker', null);
});
await marker();
await report('events', {seen: seen.splice(0), raw: rawSeen.splice(0).length});

await unlisten();
await velmora.invoke('plugin:event|unlisten', {event: 'store://change', eventId});
await store.set('theme', 'sepia');
await store.delete('recent');
await marker();
await report('after-unlisten', {seen, raw: rawSeen});

const errors = {};
for (const [name, args] of [['emit', ['bad name', 1]], ['listen', ['x;alert(1)', () => {}]]]) {
  try { await velmora.event[name](...args); errors[name] = 'accepted'; } catch (e) { errors[name] = String(e); }
}
try { await velmoraStore.load('../outside.json'); errors.escape = 'accepted'; } catch (e) { errors.escape = String(e); }

// Closing a store saves it and ends its id.
const temp = await velmoraStore.load('temp.json', {autoSave: false});
await temp.set('x', 1);
await temp.close();
errors.closed = await temp.get('x').then(() => 'accepted', e => String(e));
errors.closedAgain = await temp.close().then(() => 'accepted', e => String(e));
errors.forgotten = await velmoraStore.getStore('temp.json');
errors.tempRid = temp.rid;
await report('errors', errors);
"""

SECOND_RUN = """
const store = await velmoraStore.load('prefs/settings.json', {defaults: {theme: 'light'}});
const later = await velmoraStore.load('later.json', {autoSave: false});
await report('second', {entries: await store.entries(), draft: await later.get('draft')});
"""


class StoreTest(E2ETest, unittest.TestCase):
    def test_values_and_change_events_survive_a_restart(self):
        self.origin.serve("/", store_page(FIRST_RUN))
        app = self.start_app()
        first = self.origin.report("first")
        self.assertEqual(first["sameRid"], first["rid"])
        self.assertEqual(first["theme"], "dark")
        self.assertEqual(first["entries"], [["recent", ["letter-17", "letter-4"]], ["theme", "dark"]])

        reported = self.origin.report("events")
        events = reported["seen"]
        self.assertEqual(reported["raw"], 3)
        store_events = [e for e in events if e["path"] == "prefs/settings.json"]
        self.assertEqual(store_events, [
            {"path": "prefs/settings.json", "resourceId": first["rid"], "key": "theme", "value": "dark",
             "exists": True},
            {"path": "prefs/settings.json", "resourceId": first["rid"], "key": "recent",
             "value": ["letter-17", "letter-4"], "exists": True},
        ])
        self.assertEqual([e["key"] for e in events if e["path"] == "later.json"], ["draft"])
        self.assertEqual(self.origin.report("after-unlisten"), {"seen": [], "raw": []})

        errors = self.origin.report("errors")
        self.assertIn("event name", errors["emit"])
        self.assertIn("event name", errors["listen"])
        self.assertEqual(errors["escape"], 'store path "../outside.json" is outside the application data directory')
        closed = f"resource id {errors['tempRid']} is invalid"
        self.assertEqual((errors["closed"], errors["closedAgain"], errors["forgotten"]), (closed, closed, None))
        with open(os.path.join(app.data_dir, "temp.json")) as f:
            self.assertEqual(json.loads(f.read()), {"x": 1})

        later = os.path.join(app.data_dir, "later.json")
        self.assertFalse(os.path.exists(later), "a store without autoSave waits for the exit")
        self.assertEqual(app.quit(), 0)
        self.assertEqual(app.stderr(), "")
        with open(os.path.join(app.data_dir, "prefs", "settings.json")) as f:
            text = f.read()
        self.assertEqual(json.loads(text), {"theme": "sepia"})
        self.assertTrue(text.startswith('{\n  "theme"'), "two-space indent")
        with open(later) as f:
            self.assertEqual(json.loads(f.read()), {"draft": "Dear colleague,"})
        self.assertEqual([n for n in os.listdir(app.data_dir) if n.startswith(".")], [], "no temporary files left")

        self.origin.serve("/", store_page(SECOND_RUN))
        again = self.start_app(home=app.home)
        self.assertEqual(self.origin.report("second"),
                         {"entries": [["theme", "sepia"]], "draft": "Dear colleague,"})
        self.assertEqual(again.quit(), 0)

    def test_a_broken_store_file_is_reported_and_left_alone(self):
        self.origin.serve("/", store_page("""
            try { await velmoraStore.load('broken.json', {defaults: {a: 1}}); await report('load', 'accepted'); }
            catch (e) { await report('load', String(e)); }
        """))
        home = tempfile.mkdtemp(prefix="velmora-home-")
        data_dir = os.path.join(home, ".local", "share", "health.velmora.desktop")
        os.makedirs(data_dir)
        broken = os.path.join(data_dir, "broken.json")
        with open(broken, "w") as f:
            f.write('{"a": 1,')
        app = self.start_app(home=home)
        self.assertIn('store file "broken.json" is not valid JSON', self.origin.report("load"))
        self.assertEqual(app.quit(), 0)
        with open(broken) as f:
            self.assertEqual(f.read(), '{"a": 1,')

    def test_a_value_that_would_make_the_file_too_large_is_refused_at_set(self):
        # 200 KB of request, 101 MB of file with the two-space indent.
        self.origin.serve("/", store_page("""
            const wide = '['.repeat(500) + Array(100000).fill(0).join(',') + ']'.repeat(500);
            const store = await velmoraStore.load('wide.json', {autoSave: false});
            await store.set('kept', 'letter');
            const refused = await call('plugin:store|set', {rid: store.rid, key: 'wide', value: JSON.parse(wide)});
            await report('wide', {size: wide.length, refused, keys: await store.keys()});
        """))
        app = self.start_app()
        wide = self.origin.report("wide")
        self.assertEqual(wide["size"], 200999)
        self.assertEqual(wide["refused"],
                         {"err": 'store "wide.json" would be saved as more than 64 MiB, the limit of a store file'})
        self.assertEqual(wide["keys"], ["kept"])
        self.assertEqual(app.quit(), 0)
        path = os.path.join(app.data_dir, "wide.json")
        self.assertLess(os.path.getsize(path), 1 << 20)
        with open(path) as f:
            self.assertEqual(json.load(f), {"kept": "letter"})

    def test_a_new_page_gets_none_of_the_old_pages_events(self):
        # Each page numbers its handlers from 1, so a listener left over from
        # the previous page would land in the new page's first handler.
        self.origin.serve("/", store_page("""
            await velmora.event.listen('test/ping', () => {});
            location.replace('/next');
        """))
        self.origin.serve("/next", store_page("""
            const got = [];
            velmora.transformCallback(e => got.push(e));
            await new Promise(async resolve => {
              await velmora.event.listen('test/marker', resolve);
              await velmora.event.emit('test/ping', 'for the old page');
              await velmora.event.emit('test/marker', null);
            });
            await report('next', got);
        """))
        app = self.start_app()
        self.assertEqual(self.origin.report("next"), [])
        self.assertEqual(app.quit(), 0)

    def test_a_title_cut_inside_an_emoji_is_stored_and_bound_with_a_replacement_character(self):
        """JSON.stringify writes the half of a surrogate pair left by a cut as
        an escape that names no character; the call still goes through, the
        half read as U+FFFD, as TextEncoder makes of it."""
        self.origin.serve("/", store_page("""
            const title = '\\u{1F4E8} letter to Dr Adams'.slice(0, 1) + ' letter';
            const whole = '\\u{1F4E8} letter';
            const store = await velmoraStore.load('titles.json', {autoSave: false});
            const set = await call('plugin:store|set', {rid: store.rid, key: 'title', value: title});
            await store.set('whole', whole);
            await store.save();
            await call('plugin:sql|load', {db: 'sqlite:titles.db'});
            const created = await call('plugin:sql|execute', {db: 'sqlite:titles.db',
                                                              query: 'CREATE TABLE t(title TEXT)'});
            const bound = await call('plugin:sql|execute', {db: 'sqlite:titles.db',
                                                            query: 'INSERT INTO t VALUES (?), (?)',
                                                            values: [title, whole]});
            const rows = await call('plugin:sql|select', {db: 'sqlite:titles.db',
                                                          query: 'SELECT title, length(title) AS n FROM t'});
            await report('titles', {set, stored: await store.get('title'), whole: await store.get('whole'),
                                    created, bound, rows});
        """))
        app = self.start_app()
        got = self.origin.report("titles")
        self.assertEqual(got["set"], {"ok": None})
        self.assertEqual(got["stored"], "\ufffd letter")
        self.assertEqual(got["whole"], "\U0001F4E8 letter")
        self.assertEqual(got["bound"], {"ok": [2, 2]})
        self.assertEqual(got["rows"], {"ok": [{"title": "\ufffd letter", "n": 8}, {"title": "\U0001F4E8 letter", "n": 8}]})
        with open(os.path.join(app.data_dir, "titles.json"), encoding="utf-8") as f:
            self.assertEqual(json.load(f), {"title": "\ufffd letter", "whole": "\U0001F4E8 letter"})
        self.assertEqual(app.quit(), 0)


if __name__ == "__main__":
    unittest.main()
