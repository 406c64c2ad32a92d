#!/usr/bin/env bash
# Starts the real window under Xvfb on a fresh data directory. The program's
# test hook waits for the interface to render, calls `session` through the
# page's bridge, switches to the dark theme on the first start, prints the
# reply, the window's geometry and GTK's dark preference, saves a screenshot
# and closes the window. Usage: window_smoke.sh VELMAR_CRM SCREENSHOT.png
set -euo pipefail
program=$1
screenshot=$2
data=$(mktemp -d)
trap 'rm -rf "$data"' EXIT
rm -f "$screenshot"

fail() { echo "FAIL: $1"; exit 1; }
start() {
  XDG_DATA_HOME="$data" VELMAR_WINDOW_SMOKE_TEST="$screenshot" WEBKIT_DISABLE_COMPOSITING_MODE=1 \
    xvfb-run -a -s "-screen 0 1600x1000x24" "$program" 2>&1
}

output=$(start) || { echo "$output"; fail "the window exited with an error"; }
echo "$output"
window=$(grep '^window: ' <<<"$output") || fail "no window report"
page=$(grep '^page: ' <<<"$output") || fail "no page report"
grep -q '"width":1280' <<<"$window" || fail "window width is not 1280"
grep -q '"height":850' <<<"$window" || fail "window height is not 850"
grep -q '"decorated":false' <<<"$window" || fail "window has system decorations"
grep -q '"title":"Velmar CRM & Sales Management"' <<<"$window" || fail "window title"
# `session` answered through the bridge: a fresh installation, nobody signed in.
grep -Eq '"reply":\{"ok":\{"account":null,[^}]*"device":"[0-9a-f]{64}"' <<<"$page" || fail "session did not round-trip"
# Framework commands outside the window's permissions are refused.
grep -q '"refused":{"err":"plugin:updater|check not allowed' <<<"$page" || fail "updater command was not refused"
# A request nested too deeply is refused with a text, and the window goes on answering.
grep -q '"nested":{"err":"The request nests arrays and objects deeper than 512 levels."}' <<<"$page" ||
  fail "a deeply nested request was not refused"
grep -q '"alive":true' <<<"$page" || fail "the bridge stopped answering after a deeply nested request"
# The snapshot read at the app path answers as the command does, and only the page's own POST with the bridge's header.
grep -q '"bridged":{"err":"Sign in to your CRM workspace."}' <<<"$page" || fail "the snapshot at the app path did not answer as the command"
grep -q '"unmarked":{"refused":true}' <<<"$page" || fail "the app path answered a request without the bridge's header"
grep -q '"fetched":{"refused":true}' <<<"$page" || fail "the app path answered a GET"
# The answer comes in chunks: every chunk carried at first; the chunks named as held are left out and the page puts
# the same reply together from its own; a malformed list of held chunks names none; a Blob body is answered like any
# other request.
grep -q '"chunks":{"first":200,"read":true,"count":true,"carried":true,"heldOmitted":true,"rebuilt":true,"malformedCarried":true,"blob":true}' <<<"$page" ||
  fail "the app path did not answer in chunks by the chunks the page holds"
grep -q 'Sign in to Velmar CRM to open your workspace.' <<<"$page" || fail "the interface did not render"
# A navigation away from the app origin is refused; the page stays.
grep -q '"stayed":"velmar://localhost/index.html"' <<<"$page" || fail "the page navigated away from the app"
[ -s "$screenshot" ] || fail "no screenshot"
[ -d "$data/com.velmar.crm.sales/webview" ] || fail "no web data folder under the data directory"
grep -q '"runs":0,' <<<"$page" || fail "local storage was not empty on the first start"
# The page starts light here and is switched to dark: GTK's pop-ups follow.
grep -q '"startTheme":"light"' <<<"$page" || fail "the first start was not light"
grep -q '"prefers_dark":true' <<<"$window" || fail "the window did not follow the page to dark"

# Local storage (theme, tour flag) survives a restart.
again=$(start) || { echo "$again"; fail "the second start exited with an error"; }
grep '^page: ' <<<"$again" | grep -q '"runs":1,' || { echo "$again"; fail "local storage did not survive a restart"; }
# The stored dark theme reaches the window at start, with no switch pressed.
grep '^page: ' <<<"$again" | grep -q '"startTheme":"dark"' || { echo "$again"; fail "the stored theme was not used"; }
grep '^window: ' <<<"$again" | grep -q '"prefers_dark":true' || { echo "$again"; fail "the window did not start dark"; }
echo "window smoke test passed; screenshot: $screenshot"
