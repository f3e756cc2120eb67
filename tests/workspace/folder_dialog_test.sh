#!/usr/bin/env bash
# The real folder dialog under Xvfb: Escape answers "cancelled"; a folder typed into the
# location field and confirmed is answered as picked and saved.
set -euo pipefail
probe="$1"
title="Choose a Vexa Studio workspace folder"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
export HOME="$work/home" XDG_DATA_HOME="$work/data" GTK_USE_PORTAL=0 NO_AT_BRIDGE=1
mkdir -p "$HOME/Documents/Chosen"

dialog_window() {
  local wid
  wid="$(timeout 20 xdotool search --sync --onlyvisible --name "$title" | head -1)"
  [[ -n "$wid" ]] || { echo "the dialog did not appear" >&2; exit 1; }
  sleep 0.7
  xdotool windowfocus --sync "$wid" 2>/dev/null || xdotool windowfocus "$wid"
  echo "$wid"
}

{ "$probe" > "$work/out1" 2> "$work/err1" || cat "$work/err1" >&2; } &
pid=$!
dialog_window > /dev/null
xdotool key Escape
wait "$pid"
[[ "$(cat "$work/out1")" == "cancelled" ]] || { echo "escape answered: $(cat "$work/out1")" >&2; exit 1; }
[[ ! -e "$XDG_DATA_HOME/VexaStudio/workspace.json" ]] || { echo "cancel wrote workspace.json" >&2; exit 1; }

{ "$probe" > "$work/out2" 2> "$work/err2" || cat "$work/err2" >&2; } &
pid=$!
dialog_window > /dev/null
xdotool key ctrl+l
sleep 0.3
xdotool type --delay 5 "$HOME/Documents/Chosen"
sleep 0.3
xdotool key Return
sleep 0.5
# Some GTK versions first enter the folder; a second Return then chooses it.
if kill -0 "$pid" 2> /dev/null; then xdotool key Return; fi
timeout 20 tail --pid="$pid" -f /dev/null
expected="{\"path\":\"$HOME/Documents/Chosen\",\"name\":\"Chosen\",\"source\":\"picked\"}"
[[ "$(cat "$work/out2")" == "$expected" ]] || { echo "pick answered: $(cat "$work/out2")" >&2; cat "$work/err2" >&2; exit 1; }
grep -q "Chosen" "$XDG_DATA_HOME/VexaStudio/workspace.json"
echo "folder dialog: ok"
