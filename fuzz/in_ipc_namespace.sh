#!/bin/sh
# Runs a replay in an IPC namespace of its own: root makes it, an ordinary
# user gets it inside a user namespace. Where the machine allows neither,
# the replay is skipped (status 77) with the reason.
if [ "$(id -u)" = 0 ]; then user=; else user=--map-current-user; fi
if ! why=$(unshare $user --ipc true 2>&1); then
  printf '%s: Skipped\nneeds a private IPC namespace, which this machine does not give this user (%s)\n' "$0" "$why"
  exit 77
fi
exec unshare $user --ipc "$@"
