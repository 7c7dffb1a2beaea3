#!/bin/sh
# Runs a test on a display of its own (started by xvfb-run), after naming the window-manager atoms
# a desktop session names at start: the framework sets window properties under them, and under
# atom 0 the server ends the program with BadAtom.
for atom in WM_PROTOCOLS WM_TAKE_FOCUS WM_DELETE_WINDOW WM_CHANGE_STATE WM_STATE \
            _NET_WM_PING _NET_WM_WINDOW_TYPE _NET_WM_STATE _NET_WM_STATE_HIDDEN; do
  xprop -root -f _LUMERAND_ATOM 32a -set _LUMERAND_ATOM "$atom"
done
xprop -root -remove _LUMERAND_ATOM
exec "$@"
