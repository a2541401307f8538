"""A window that drags the files it is given as a text/uri-list, as a file manager does; it prints
"ready <window id>" once it is on screen and runs until it is stopped.

    drag_source.py X Y FILE...
"""
import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
gi.require_version("GdkX11", "3.0")
from gi.repository import Gdk, GdkX11, GLib, Gtk  # noqa: E402,F401  (GdkX11 gives get_xid)

x, y, files = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3:]
uris = [GLib.filename_to_uri(f, None) for f in files]

window = Gtk.Window(title="drag source")
window.set_default_size(120, 120)
window.move(x, y)
area = Gtk.EventBox()
window.add(area)
area.drag_source_set(Gdk.ModifierType.BUTTON1_MASK, [Gtk.TargetEntry.new("text/uri-list", 0, 0)],
                     Gdk.DragAction.COPY)
area.connect("drag-data-get", lambda _w, _c, data, _i, _t: data.set_uris(uris))
window.connect("map-event", lambda w, _e: print(f"ready {w.get_window().get_xid()}", flush=True) and False)
window.connect("destroy", Gtk.main_quit)
window.show_all()
Gtk.main()
