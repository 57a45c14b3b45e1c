"""A small GTK drag source for end-to-end tests: a window at the given
position whose one area drags the given URIs as text/uri-list, the way a
file manager drags files. It prints one line per stage, flushed: "ready"
once it is shown; "action copy" when the window under the pointer has
answered that it takes the drag and "action none" when no window takes it
any more (a release then drops nothing); "ended <result>" when a drag ends
("dropped", or the reason it failed: "no-target", "user-cancelled", ...).

    drag_source.py X Y URI..."""

import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
from gi.repository import Gdk, Gtk  # noqa: E402

SIZE = 120


def say(line):
    print(line, flush=True)


def main():
    x, y, uris = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3:]
    window = Gtk.Window(title="Drag source")
    window.set_default_size(SIZE, SIZE)
    window.move(x, y)
    area = Gtk.EventBox()
    area.add(Gtk.Label(label="drag me"))
    window.add(area)
    area.drag_source_set(Gdk.ModifierType.BUTTON1_MASK, [], Gdk.DragAction.COPY)
    area.drag_source_add_uri_targets()
    area.connect("drag-data-get", lambda _w, _c, data, _i, _t: data.set_uris(uris))
    failed = []

    def on_failed(_w, _context, result):
        failed.append(result.value_nick)
        return False

    def on_end(_w, _context):
        say("ended " + (failed.pop() if failed else "dropped"))

    def on_action(_context, action):
        say("action " + ("copy" if action & Gdk.DragAction.COPY else "none"))

    area.connect("drag-begin", lambda _w, context: context.connect("action-changed", on_action))
    area.connect("drag-failed", on_failed)
    area.connect("drag-end", on_end)
    window.connect("destroy", Gtk.main_quit)
    window.connect("map-event", lambda *_: say("ready"))
    window.show_all()
    Gtk.main()


if __name__ == "__main__":
    main()
