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
  wid="$(timeout 60 xdotool search --sync --onlyvisible --name "$title" | head -1)"
  [[ -n "$wid" ]] || { echo "the dialog did not appear" >&2; exit 1; }
  xdotool windowfocus --sync "$wid" 2>/dev/null || xdotool windowfocus "$wid"
  echo "$wid"
}

# A GTK dialog takes keys only once its buttons are mapped, which nothing outside it can see:
# the keys are pressed again until the probe has its answer (for a minute at most).
until_answered() {
  for _ in $(seq 30); do
    kill -0 "$pid" 2> /dev/null || return 0
    "$@"
    timeout 2 tail --pid="$pid" -f /dev/null || true
  done
}

{ "$probe" > "$work/out1" 2> "$work/err1" || cat "$work/err1" >&2; } &
pid=$!
dialog_window > /dev/null
until_answered xdotool key Escape
wait "$pid"
[[ "$(cat "$work/out1")" == "cancelled" ]] || { echo "escape answered: $(cat "$work/out1")" >&2; exit 1; }
[[ ! -e "$XDG_DATA_HOME/VexaStudio/workspace.json" ]] || { echo "cancel wrote workspace.json" >&2; exit 1; }

{ "$probe" > "$work/out2" 2> "$work/err2" || cat "$work/err2" >&2; } &
pid=$!
dialog_window > /dev/null
# Ctrl+L selects what the location field holds, so a later round types the whole path afresh.
# Some GTK versions first enter the folder; the next round's Return then chooses it.
type_folder() {
  xdotool key ctrl+l
  xdotool type --delay 5 "$HOME/Documents/Chosen"
  xdotool key Return
}
until_answered type_folder
timeout 20 tail --pid="$pid" -f /dev/null
expected="{\"path\":\"$HOME/Documents/Chosen\",\"name\":\"Chosen\",\"source\":\"picked\"}"
[[ "$(cat "$work/out2")" == "$expected" ]] || { echo "pick answered: $(cat "$work/out2")" >&2; cat "$work/err2" >&2; exit 1; }
grep -q "Chosen" "$XDG_DATA_HOME/VexaStudio/workspace.json"
echo "folder dialog: ok"
