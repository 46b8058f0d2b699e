#!/usr/bin/env python3
# SPDX-License-Identifier: MPL-2.0
"""Sends a window the client message a window manager or a taskbar sends.

  x11-message.py close WINDOW     WM_DELETE_WINDOW, as a close button does
  x11-message.py maximise WINDOW  _NET_WM_STATE: add both maximised states (to the root window)
  x11-message.py restore WINDOW   _NET_WM_STATE: remove them
"""
import ctypes
import ctypes.util
import sys

x11 = ctypes.cdll.LoadLibrary(ctypes.util.find_library("X11") or "libX11.so.6")
x11.XOpenDisplay.restype = ctypes.c_void_p
x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
x11.XInternAtom.restype = ctypes.c_ulong
x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
x11.XDefaultRootWindow.restype = ctypes.c_ulong
x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
x11.XFlush.argtypes = [ctypes.c_void_p]
x11.XCloseDisplay.argtypes = [ctypes.c_void_p]


class ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong),
                ("message_type", ctypes.c_ulong), ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]


class Event(ctypes.Union):
    _fields_ = [("client", ClientMessage), ("pad", ctypes.c_long * 24)]


def main():
    if len(sys.argv) != 3 or sys.argv[1] not in ("close", "maximise", "restore"):
        sys.exit(__doc__)
    display = x11.XOpenDisplay(None)
    if not display:
        sys.exit("cannot open the display")
    atom = lambda name: x11.XInternAtom(display, name, 0)
    event = Event()
    event.client.type = 33  # ClientMessage
    event.client.window = int(sys.argv[2], 0)
    event.client.format = 32
    if sys.argv[1] == "close":
        event.client.message_type = atom(b"WM_PROTOCOLS")
        event.client.data[0] = atom(b"WM_DELETE_WINDOW")
        target, mask = event.client.window, 0
    else:
        event.client.message_type = atom(b"_NET_WM_STATE")
        event.client.data[0] = 1 if sys.argv[1] == "maximise" else 0  # add or remove
        event.client.data[1] = atom(b"_NET_WM_STATE_MAXIMIZED_VERT")
        event.client.data[2] = atom(b"_NET_WM_STATE_MAXIMIZED_HORZ")
        event.client.data[3] = 1  # from an application
        # SubstructureRedirectMask | SubstructureNotifyMask, to the window manager
        target, mask = x11.XDefaultRootWindow(display), (1 << 20) | (1 << 19)
    x11.XSendEvent(display, target, 0, mask, ctypes.byref(event))
    x11.XFlush(display)
    x11.XCloseDisplay(display)


main()
