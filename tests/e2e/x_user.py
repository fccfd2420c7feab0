"""The user at the keyboard and mouse of the run's display: keys, pointer moves and buttons sent
through the XTest extension (libXtst) on a connection of its own, as the X11 suite's `User`
does, and the window manager asked to bring a window in front. Standard library only."""

import ctypes
import ctypes.util
import os
import time

_x11 = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
_xtst = ctypes.CDLL(ctypes.util.find_library("Xtst") or "libXtst.so.6")

_Display = ctypes.c_void_p
_Window = ctypes.c_ulong
_Atom = ctypes.c_ulong

_x11.XOpenDisplay.restype = _Display
_x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
_x11.XCloseDisplay.argtypes = [_Display]
_x11.XFlush.argtypes = [_Display]
_x11.XSync.argtypes = [_Display, ctypes.c_int]
_x11.XDefaultRootWindow.restype = _Window
_x11.XDefaultRootWindow.argtypes = [_Display]
_x11.XStringToKeysym.restype = ctypes.c_ulong
_x11.XStringToKeysym.argtypes = [ctypes.c_char_p]
_x11.XKeysymToKeycode.restype = ctypes.c_ubyte
_x11.XKeysymToKeycode.argtypes = [_Display, ctypes.c_ulong]
_x11.XInternAtom.restype = _Atom
_x11.XInternAtom.argtypes = [_Display, ctypes.c_char_p, ctypes.c_int]
_x11.XGetWindowProperty.argtypes = [_Display, _Window, _Atom, ctypes.c_long, ctypes.c_long, ctypes.c_int, _Atom,
                                    ctypes.POINTER(_Atom), ctypes.POINTER(ctypes.c_int),
                                    ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_ulong),
                                    ctypes.POINTER(ctypes.c_void_p)]
_x11.XFree.argtypes = [ctypes.c_void_p]
_x11.XSendEvent.argtypes = [_Display, _Window, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
_x11.XMoveResizeWindow.argtypes = [_Display, _Window, ctypes.c_int, ctypes.c_int, ctypes.c_uint, ctypes.c_uint]


class _Attributes(ctypes.Structure):
    _fields_ = [("x", ctypes.c_int), ("y", ctypes.c_int), ("width", ctypes.c_int), ("height", ctypes.c_int),
                ("border_width", ctypes.c_int), ("depth", ctypes.c_int), ("visual", ctypes.c_void_p),
                ("root", _Window), ("c_class", ctypes.c_int), ("bit_gravity", ctypes.c_int),
                ("win_gravity", ctypes.c_int), ("backing_store", ctypes.c_int), ("backing_planes", ctypes.c_ulong),
                ("backing_pixel", ctypes.c_ulong), ("save_under", ctypes.c_int), ("colormap", ctypes.c_ulong),
                ("map_installed", ctypes.c_int), ("map_state", ctypes.c_int), ("all_event_masks", ctypes.c_long),
                ("your_event_mask", ctypes.c_long), ("do_not_propagate_mask", ctypes.c_long),
                ("override_redirect", ctypes.c_int), ("screen", ctypes.c_void_p)]


_x11.XQueryTree.argtypes = [_Display, _Window, ctypes.POINTER(_Window), ctypes.POINTER(_Window),
                            ctypes.POINTER(ctypes.POINTER(_Window)), ctypes.POINTER(ctypes.c_uint)]
_x11.XGetWindowAttributes.argtypes = [_Display, _Window, ctypes.POINTER(_Attributes)]
_xtst.XTestFakeKeyEvent.argtypes = [_Display, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
_xtst.XTestFakeButtonEvent.argtypes = [_Display, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
_xtst.XTestFakeMotionEvent.argtypes = [_Display, ctypes.c_int, ctypes.c_int, ctypes.c_int, ctypes.c_ulong]

_CLIENT_MESSAGE = 33
_SUBSTRUCTURE_NOTIFY = 1 << 19
_SUBSTRUCTURE_REDIRECT = 1 << 20


class _ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", _Display), ("window", _Window), ("message_type", _Atom), ("format", ctypes.c_int),
                ("data", ctypes.c_long * 5)]


class _Event(ctypes.Union):
    _fields_ = [("xclient", _ClientMessage), ("pad", ctypes.c_long * 24)]


class User:
    """One connection to $DISPLAY; every call is flushed, and `sync` waits for the server."""

    def __init__(self):
        display = os.environ.get("DISPLAY", "")
        self._d = _x11.XOpenDisplay(display.encode())
        if not self._d:
            raise RuntimeError(f"cannot open the display {display!r} for the user's keys and clicks")

    def close(self):
        if self._d:
            _x11.XCloseDisplay(self._d)
            self._d = None

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.close()

    def _code(self, name):
        sym = _x11.XStringToKeysym(name.encode())
        code = _x11.XKeysymToKeycode(self._d, sym) if sym else 0
        if not code:
            raise ValueError(f"no key for {name!r} on this display")
        return code

    def sync(self):
        _x11.XSync(self._d, 0)

    def key(self, name, press):
        _xtst.XTestFakeKeyEvent(self._d, self._code(name), 1 if press else 0, 0)
        _x11.XFlush(self._d)

    def keys(self, *names, gap=0.04):
        """Taps each key ("F8", "h", "ctrl+s"), a chord's keys pressed in order and released in
        reverse. `gap` spaces the taps as a person's are (a recorder keeps the delays)."""
        for i, name in enumerate(names):
            if i:
                time.sleep(gap)
            parts = [{"ctrl": "Control_L", "shift": "Shift_L", "alt": "Alt_L"}.get(p.lower(), p)
                     for p in name.split("+")]
            for p in parts:
                self.key(p, True)
            for p in reversed(parts):
                self.key(p, False)
        self.sync()

    def popups(self):
        """The viewable override-redirect windows on the root (a window manager's switcher,
        menus, tooltips), by id."""
        root = _x11.XDefaultRootWindow(self._d)
        r, parent = _Window(), _Window()
        children = ctypes.POINTER(_Window)()
        count = ctypes.c_uint()
        if not _x11.XQueryTree(self._d, root, ctypes.byref(r), ctypes.byref(parent), ctypes.byref(children),
                               ctypes.byref(count)):
            return set()
        found = set()
        try:
            for i in range(count.value):
                a = _Attributes()
                if _x11.XGetWindowAttributes(self._d, children[i], ctypes.byref(a)) and a.override_redirect \
                        and a.map_state == 2:  # IsViewable
                    found.add(children[i])
        finally:
            if children:
                _x11.XFree(children)
        return found

    def move_to(self, x, y):
        _xtst.XTestFakeMotionEvent(self._d, -1, int(x), int(y), 0)
        _x11.XFlush(self._d)

    def button(self, number, press):
        _xtst.XTestFakeButtonEvent(self._d, number, 1 if press else 0, 0)
        _x11.XFlush(self._d)

    def click(self, x, y, number=1):
        self.move_to(x, y)
        self.button(number, True)
        self.button(number, False)
        self.sync()

    def move_resize(self, window, x, y, width, height):
        """Asks for `window` at x, y and width x height, as a tiling tool or a window's own
        move does: the window manager carries it out."""
        _x11.XMoveResizeWindow(self._d, window, int(x), int(y), int(width), int(height))
        self.sync()

    def activate(self, window):
        """Asks the window manager to bring `window` in front (as a pager does)."""
        e = _Event()
        e.xclient.type = _CLIENT_MESSAGE
        e.xclient.window = window
        e.xclient.message_type = _x11.XInternAtom(self._d, b"_NET_ACTIVE_WINDOW", 0)
        e.xclient.format = 32
        e.xclient.data[0] = 2  # from a pager: honoured whatever the time
        root = _x11.XDefaultRootWindow(self._d)
        _x11.XSendEvent(self._d, root, 0, _SUBSTRUCTURE_REDIRECT | _SUBSTRUCTURE_NOTIFY, ctypes.byref(e))
        self.sync()

    def active_window(self):
        """The window the window manager names as active, or 0."""
        root = _x11.XDefaultRootWindow(self._d)
        atom = _x11.XInternAtom(self._d, b"_NET_ACTIVE_WINDOW", 0)
        kind, fmt = _Atom(), ctypes.c_int()
        count, after = ctypes.c_ulong(), ctypes.c_ulong()
        data = ctypes.c_void_p()
        if _x11.XGetWindowProperty(self._d, root, atom, 0, 1, 0, 0, ctypes.byref(kind), ctypes.byref(fmt),
                                   ctypes.byref(count), ctypes.byref(after), ctypes.byref(data)) != 0:
            return 0
        try:
            if not data.value or count.value < 1 or fmt.value != 32:
                return 0
            return ctypes.cast(data, ctypes.POINTER(ctypes.c_ulong))[0]
        finally:
            if data.value:
                _x11.XFree(data)
