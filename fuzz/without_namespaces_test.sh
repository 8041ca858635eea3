#!/usr/bin/env bash
# Every replay that needs namespaces of its own, run where the machine gives
# none: each must be skipped (status 77, its reason on the line after
# "...: Skipped"), never run against the shared folders and passed.
#   without_namespaces_test.sh SOURCE_DIR LIST
# LIST has a line per replay: name|program|corpus folder|whether it runs
# under scripts/in-namespaces --ipc (TRUE or FALSE).
set -uo pipefail
src=$1 list=$2

# Such a machine, made here: an ordinary id, without capabilities, in a user
# namespace whose parent lets it make no further user namespace.
no_namespaces=(unshare --user --map-root-user sh -c
  'echo 1 >/proc/sys/user/max_user_namespaces && exec unshare --user --map-user=4242 --map-group=4242 "$@"' sh)
if unshare --user --map-root-user true 2>/dev/null; then
  wrap=("${no_namespaces[@]}")
elif ! "$src/scripts/in-namespaces" --ipc -- true >/dev/null; then
  wrap=()  # this machine gives none already
else
  echo "without-namespaces: Skipped"
  echo "root may make namespaces here, but no user namespace can be made to take them away"
  exit 77
fi

failures=0 count=0
while IFS='|' read -r name program corpus ipc; do
  [ -n "$name" ] || continue
  count=$((count + 1))
  input=$(find "$corpus" -type f | sort | head -n 1)
  command=("$program" "$input")
  [ "$ipc" != TRUE ] || command=("$src/scripts/in-namespaces" --ipc -- "${command[@]}")
  status=0
  out=$(timeout 60 "${wrap[@]}" "${command[@]}" 2>&1) || status=$?
  reason=$(printf '%s\n' "$out" | sed -n '/: Skipped$/{n;p;q}')
  if [ $status = 77 ] && printf '%s\n' "$out" | grep -qE '^(replay|in-namespaces): Skipped$' &&
    [ -n "$reason" ]; then
    echo "ok $name: skipped: $reason"
  else
    echo "FAILED $name: status $status, not 77 with a reason after a line \"...: Skipped\""
    printf '%s\n' "$out" | head -n 5 | sed 's/^/  | /'
    failures=$((failures + 1))
  fi
done <"$list"
[ $count -gt 0 ] || { echo "FAILED: no replay listed in $list"; exit 1; }
[ $failures = 0 ]
