"""An application in Python, loading an installed copy of the library with ctypes.

It answers the requests of the C consumer (../c/consumer.c) the same way.
    python3 consumer.py LIBRARY        (LIBRARY: the path of libovra-bridge.so.1)
"""

import ctypes
import sys

library = ctypes.CDLL(sys.argv[1])
bridge_p = ctypes.c_void_p
error_pp = ctypes.POINTER(ctypes.c_void_p)


def declare(name, result, *arguments):
    function = getattr(library, name)
    function.restype = result
    function.argtypes = list(arguments)
    return function


# Strings the library hands over are c_void_p, so that they can be freed after reading.
open_bridge = declare("ovra_bridge_open", bridge_p, ctypes.c_char_p, error_pp)
close_bridge = declare("ovra_bridge_close", None, bridge_p)
inventory_json = declare("ovra_bridge_inventory_json", ctypes.c_void_p, bridge_p, ctypes.c_int, error_pp)
publish_json = declare("ovra_bridge_publish_json", ctypes.c_int, bridge_p, ctypes.c_char_p, ctypes.c_int, error_pp)
send_playback = declare("ovra_bridge_send_playback", ctypes.c_int, bridge_p, ctypes.c_char_p, ctypes.c_int, error_pp)
store_url = declare("ovra_store_url", ctypes.c_void_p, ctypes.c_char_p)
tab_id = declare("ovra_tab_id", ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int64)
error_message = declare("ovra_error_message", ctypes.c_char_p, ctypes.c_void_p)
error_free = declare("ovra_error_free", None, ctypes.c_void_p)
string_free = declare("ovra_string_free", None, ctypes.c_void_p)


def taken(pointer, otherwise):
    """The text of a string the library handed over, which is then freed."""
    if not pointer:
        return otherwise
    text = ctypes.string_at(pointer).decode("utf-8")
    string_free(pointer)
    return text


def reason(error):
    text = "error " + error_message(error).decode("utf-8")
    error_free(error)
    return text


def main():
    bridge = None
    for line in sys.stdin:
        request, _, rest = line.rstrip("\n").partition(" ")
        error = ctypes.c_void_p()
        if request == "open":
            if bridge:
                close_bridge(bridge)
            bridge = open_bridge(rest.encode(), ctypes.byref(error))
            answer = "ok" if bridge else reason(error)
        elif request == "tabs":
            json = inventory_json(bridge, int(rest), ctypes.byref(error))
            answer = taken(json, None) if json else reason(error)
        elif request == "publish":
            keep_alive, _, mixes = rest.partition(" ")
            ok = publish_json(bridge, mixes.encode(), int(keep_alive), ctypes.byref(error))
            answer = "ok" if ok else reason(error)
        elif request == "playback":
            play, _, tab = rest.partition(" ")
            ok = send_playback(bridge, tab.encode(), int(play), ctypes.byref(error))
            answer = "ok" if ok else reason(error)
        elif request == "store":
            answer = taken(store_url(rest.encode()), "none")
        elif request == "tabid":
            tab, _, profile = rest.partition(" ")
            answer = taken(tab_id(profile.encode(), int(tab)), "none")
        else:
            answer = "error unknown request " + request
        print(answer, flush=True)
    if bridge:
        close_bridge(bridge)


main()
