#!/usr/bin/env bash
# Runs a command on an X server of its own. Xvfb picks a free display itself and names it
# on a pipe, so tests running side by side never race for a display number. It listens on
# the abstract socket only: no socket file in /tmp can outlive it, however it ends.
set -u
dir=$(mktemp -d)
mkfifo "$dir/display"
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -nolisten unix 3>"$dir/display" 2>"$dir/xvfb.log" &
xvfb=$!
command=
trap '[ -n "$command" ] && kill "$command" 2>/dev/null; kill "$xvfb" 2>/dev/null; wait 2>/dev/null; rm -rf "$dir"' EXIT
trap 'exit 143' TERM INT HUP
if ! read -r -t 20 number <"$dir/display" || [ -z "$number" ]; then
    echo "Xvfb did not start:" >&2
    cat "$dir/xvfb.log" >&2
    exit 1
fi
# In the background, so that a signal to this script ends the X server at once.
DISPLAY=":$number" "$@" &
command=$!
wait "$command"
