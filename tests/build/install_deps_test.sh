#!/usr/bin/env bash
# scripts/install-deps against stand-ins for dpkg-query, id, sudo and
# apt-get: it asks dpkg first, needs no root when nothing is missing, and
# where root cannot be had it names what is missing and the command, and
# fails. The stand-ins are the only programs on its PATH besides a few
# plain tools, so a real sudo or apt-get is never reached.
set -uo pipefail
script=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

# $1 the case, $2 the uid, $3 the package dpkg reports missing ("" for none),
# $4 sudo: none, refuses or works; then the status and the words it should
# end with, and the apt-get calls it should make ("" for none).
check() {
  local name=$1 uid=$2 gone=$3 sudo=$4 want_status=$5 want_words=$6 want_calls=$7
  local bin=$work/$name/bin log=$work/$name/calls
  mkdir -p "$bin"
  : >"$log"
  for tool in bash env mktemp tee grep rm sleep cat; do ln -s "$(command -v $tool)" "$bin/$tool"; done
  cat >"$bin/dpkg-query" <<SH
#!$(command -v bash)
# Everything asked for is installed, but the one this case takes away.
for a in "\$@"; do
  case \$a in -*) continue ;; esac
  if [ "\$a" = "$gone" ]; then echo "\$a not-installed"; else echo "\$a installed"; fi
done
SH
  printf '#!%s\necho %s\n' "$(command -v bash)" "$uid" >"$bin/id"
  printf '#!%s\necho "apt-get $*" >>%q\n' "$(command -v bash)" "$log" >"$bin/apt-get"
  case $sudo in
    refuses) printf '#!%s\necho "sudo: a password is required" >&2\nexit 1\n' "$(command -v bash)" >"$bin/sudo" ;;
    works) printf '#!%s\n[ "$1" = true ] || echo -n "sudo " >>%q\n"$@"\n' "$(command -v bash)" "$log" >"$bin/sudo" ;;
  esac
  chmod +x "$bin"/*
  local out status=0
  out=$(PATH=$bin "$(command -v bash)" "$script" 2>&1 </dev/null) || status=$?
  local calls
  calls=$(sed 's/-o DPkg::Lock::Timeout=[0-9]* //' "$log")
  local bad=""
  [ "$status" = "$want_status" ] || bad+=" status $status, not $want_status;"
  case $out in *"$want_words") ;; *) bad+=" its last words are not \"$want_words\";" ;; esac
  [ "$calls" = "$want_calls" ] || bad+=" apt-get calls: [$calls], not [$want_calls];"
  if [ -n "$bad" ]; then
    echo "FAILED $name:$bad"
    printf '%s\n' "$out" | sed 's/^/  | /'
    failures=$((failures + 1))
  else
    echo "ok $name"
  fi
}

fix='install them as root with:
  apt-get update && apt-get install -y --no-install-recommends libsane-dev'
check nothing-missing 1000 "" none 0 "install-deps: every package it needs is installed" ""
check nothing-missing-root 0 "" none 0 "install-deps: every package it needs is installed" ""
check no-sudo 1000 libsane-dev none 1 "there is no sudo here; $fix" ""
check sudo-refuses 1000 libsane-dev refuses 1 "sudo refused; $fix" ""
check root 0 libsane-dev none 0 "" "apt-get update
apt-get install -y --no-install-recommends libsane-dev"
check sudo-works 1000 libsane-dev works 0 "" "sudo apt-get update
sudo apt-get install -y --no-install-recommends libsane-dev"

[ $failures = 0 ] || exit 1
