#!/usr/bin/python3
# gtk_target.py 3|4 [--focus NAME]: a GTK window for the integration tests, speaking the protocol
# of target_app.cpp. One window, "Quillnest Target", with an entry ("first"), a password entry
# ("password") and an entry that is not sensitive ("insensitive").
#
# Standard output, one line each, flushed at once:
#   ready <pid>                  the window is shown and the focus is set
#   changed <name> <JSON text>   a field's text changed
#   value <name> <JSON text>     one per field, in answer to "dump", followed by "end"
# Standard input, one command a line: "focus <name>", "sensitive <name> 0|1", "dump", "quit".
# End of input quits too, so the application never outlives the test that started it.
import json
import os
import sys

import gi

version = sys.argv[1] if len(sys.argv) > 1 else "4"
gi.require_version("Gtk", version + ".0")
from gi.repository import GLib, Gtk  # noqa: E402

focus = sys.argv[sys.argv.index("--focus") + 1] if "--focus" in sys.argv else None


def say(line):
    sys.stdout.write(line + "\n")
    sys.stdout.flush()


def make_fields():
    fields = {"first": Gtk.Entry()}
    if version == "4":
        fields["password"] = Gtk.PasswordEntry()
    else:
        fields["password"] = Gtk.Entry(visibility=False)
    fields["insensitive"] = Gtk.Entry(sensitive=False)
    for name, field in fields.items():
        field.connect("changed", lambda f, n=name: say("changed %s %s" % (n, json.dumps(f.get_text()))))
    return fields


def on_command(line, fields, quit):
    words = line.split()
    if not words or words[0] == "quit":
        quit()
    elif words[0] == "focus" and len(words) == 2 and words[1] in fields:
        fields[words[1]].grab_focus()
    elif words[0] == "sensitive" and len(words) == 3 and words[1] in fields:
        fields[words[1]].set_sensitive(words[2] == "1")
    elif words[0] == "dump":
        for name, field in fields.items():
            say("value %s %s" % (name, json.dumps(field.get_text())))
        say("end")


def watch_input(fields, quit):
    def on_input(channel, condition):
        line = channel.readline()
        if not line:
            quit()
            return False
        on_command(line, fields, quit)
        return True

    channel = GLib.IOChannel.unix_new(sys.stdin.fileno())
    GLib.io_add_watch(channel, GLib.PRIORITY_DEFAULT, GLib.IOCondition.IN | GLib.IOCondition.HUP, on_input)


def show(window, fields, quit):
    box = Gtk.Box(orientation=Gtk.Orientation.VERTICAL)
    for field in fields.values():
        box.append(field) if version == "4" else box.pack_start(field, False, False, 0)
    if version == "4":
        window.set_child(box)
        window.present()
    else:
        window.add(box)
        window.show_all()
    if focus in fields:
        fields[focus].grab_focus()
    watch_input(fields, quit)
    say("ready %d" % os.getpid())


if version == "4":
    application = Gtk.Application()

    def activate(app):
        window = Gtk.ApplicationWindow(application=app, title="Quillnest Target")
        show(window, make_fields(), app.quit)

    application.connect("activate", activate)
    application.run([])
else:
    window = Gtk.Window(title="Quillnest Target")
    window.connect("destroy", Gtk.main_quit)
    show(window, make_fields(), Gtk.main_quit)
    Gtk.main()
