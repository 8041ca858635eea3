#!/usr/bin/env bash
# scripts/install-deps against stand-ins for dpkg-query, id, sudo and
# apt-get: it asks dpkg first, needs no root when nothing is missing, and
# where root cannot be had it names what is missing and the command, and
# fails. The stand-ins are the only programs on its PATH besides a few
# plain tools, so a real sudo or apt-get is never reached. They are made
# in the folder given (the build tree's), not in /tmp, which a machine may
# mount noexec.
#   install_deps_test.sh SCRIPT FOLDER
set -uo pipefail
script=$1
mkdir -p "$2" || exit 1
work=$(mktemp -d "$2/install-deps.XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT
failures=0

# dpkg-query -W, answering in the format -f asks for as dpkg-query does.
# Every package asked for is installed, but those in the case's table
# ("name state" lines; state config-files for one removed but not purged,
# not-installed for one dpkg knows of only, unknown for one it does not know).
cat >"$work/dpkg-query" <<'SH'
format='${binary:Package}\t${Version}\n' show= names=()
while [ $# -gt 0 ]; do
  case $1 in
    -W | --show) show=1 ;;
    -f | --showformat) format=$2; shift ;;
    -f=* | --showformat=*) format=${1#*=} ;;
    -f*) format=${1#-f} ;;
    -*) echo "dpkg-query stand-in: $1 is not one of its options" >&2; exit 2 ;;
    *) names+=("$1") ;;
  esac
  shift
done
[ -n "$show" ] || { echo "dpkg-query stand-in: only -W is stood in for" >&2; exit 2; }
[ ${#names[@]} -gt 0 ] || { echo "dpkg-query stand-in: name the packages" >&2; exit 2; }

line() {  # $1 the package, $2 its state: the format expanded
  local pkg=$1 want=install status=$2 abbrev='ii ' version=1.0 f=$format field width value
  case $status in
    config-files) want=deinstall abbrev='rc ' ;;
    not-installed) want=unknown abbrev='un ' version= ;;
  esac
  while [ -n "$f" ]; do
    case $f in
      '\'*)
        case ${f:1:1} in n) printf '\n' ;; t) printf '\t' ;; *) printf '%s' "${f:1:1}" ;; esac
        f=${f:2} ;;
      '${'*'}'*)
        field=${f:2}; field=${field%%\}*}; f=${f#*\}}
        width=
        case $field in *';'*) width=${field#*;}; field=${field%%;*} ;; esac
        case $field in
          Package | binary:Package) value=$pkg ;;
          Version) value=$version ;;
          Status) value="$want ok $status" ;;
          db:Status-Want) value=$want ;;
          db:Status-Eflag) value=ok ;;
          db:Status-Status) value=$status ;;
          db:Status-Abbrev) value=$abbrev ;;
          *) value= ;;
        esac
        printf "%${width}${width:+.${width#-}}s" "$value" ;;  # padded and cut to the width
      *) printf '%s' "${f:0:1}"; f=${f:1} ;;
    esac
  done
}

declare -A state=()
while read -r n s; do [ -z "$n" ] || state[$n]=$s; done <"$table"
found=() rc=0
for n in "${names[@]}"; do
  if [ "${state[$n]:-installed}" = unknown ]; then
    echo "dpkg-query: no packages found matching $n" >&2
    rc=1
  else
    found+=("$n")
  fi
done
# Listed by name, as dpkg-query lists them.
while read -r n; do
  [ -z "$n" ] || line "$n" "${state[$n]:-installed}"
done < <(printf '%s\n' "${found[@]}" | "$sort" -u)
exit $rc
SH

# Puts the dpkg-query stand-in in the folder $1, answering from the table $2.
dpkg_query_in() {
  { printf '#!%s\ntable=%q sort=%q\n' "$(command -v bash)" "$2" "$(command -v sort)"; cat "$work/dpkg-query"; } >"$1/dpkg-query"
}

# $1 the case, $2 the uid, $3 the packages not installed ("name=state ...",
# "" for none), $4 sudo: none, refuses or works; then the status and the
# words it should end with, and the apt-get calls it should make ("" for none).
check() {
  local name=$1 uid=$2 gone=$3 sudo=$4 want_status=$5 want_words=$6 want_calls=$7
  local bin=$work/$name/bin log=$work/$name/calls table=$work/$name/dpkg-table
  mkdir -p "$bin"
  : >"$log"
  for tool in bash env mktemp tee grep rm sleep cat; do ln -s "$(command -v $tool)" "$bin/$tool"; done
  local p
  for p in $gone; do echo "${p%%=*} ${p#*=}"; done >"$table"
  dpkg_query_in "$bin" "$table"
  printf '#!%s\necho %s\n' "$(command -v bash)" "$uid" >"$bin/id"
  printf '#!%s\necho "apt-get $*" >>%q\n' "$(command -v bash)" "$log" >"$bin/apt-get"
  case $sudo in
    refuses) printf '#!%s\necho "sudo: a password is required" >&2\nexit 1\n' "$(command -v bash)" >"$bin/sudo" ;;
    works) printf '#!%s\n[ "$1" = true ] || echo -n "sudo " >>%q\n"$@"\n' "$(command -v bash)" "$log" >"$bin/sudo" ;;
  esac
  chmod u+x "$bin"/*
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

# The stand-in itself answers as dpkg-query does, so that a script that
# reads the wrong field cannot pass.
selftest() {
  local bin=$work/selftest table=$work/selftest.table out err status=0
  mkdir -p "$bin"
  printf 'removed config-files\nknown not-installed\nnone unknown\n' >"$table"
  dpkg_query_in "$bin" "$table"
  chmod u+x "$bin/dpkg-query"
  out=$("$bin/dpkg-query" -W -f='${Package}|${Status}|${db:Status-Status}|${db:Status-Abbrev}|${Version}|${Package;-5}|\t\\\n' \
    here removed none known 2>"$work/selftest.err") || status=$?
  err=$(cat "$work/selftest.err")
  local want="here|install ok installed|installed|ii |1.0|here |"$'\t'"\\
known|unknown ok not-installed|not-installed|un ||known|"$'\t'"\\
removed|deinstall ok config-files|config-files|rc |1.0|remov|"$'\t'"\\"
  if [ "$status" = 1 ] && [ "$out" = "$want" ] && [ "$err" = "dpkg-query: no packages found matching none" ]; then
    echo "ok dpkg-query stand-in"
  else
    echo "FAILED dpkg-query stand-in: status $status, output:"
    printf '%s\n' "$out" "--- errors:" "$err" | sed 's/^/  | /'
    failures=$((failures + 1))
  fi
}
selftest

fix='install them as root with:
  apt-get update && apt-get install -y --no-install-recommends libsane-dev'
check nothing-missing 1000 "" none 0 "install-deps: every package it needs is installed" ""
check nothing-missing-root 0 "" none 0 "install-deps: every package it needs is installed" ""
check no-sudo 1000 libsane-dev=unknown none 1 "there is no sudo here; $fix" ""
check sudo-refuses 1000 libsane-dev=unknown refuses 1 "sudo refused; $fix" ""
check root 0 libsane-dev=unknown none 0 "" "apt-get update
apt-get install -y --no-install-recommends libsane-dev"
check sudo-works 1000 libsane-dev=unknown works 0 "" "sudo apt-get update
sudo apt-get install -y --no-install-recommends libsane-dev"
# Removed but not purged: its configuration files are all that is left.
check removed-not-purged 0 libsane-dev=config-files none 0 "" "apt-get update
apt-get install -y --no-install-recommends libsane-dev"
check several-ways-missing 1000 "ccache=not-installed libsane-dev=config-files sane-utils=unknown" works 0 "" "sudo apt-get update
sudo apt-get install -y --no-install-recommends libsane-dev sane-utils ccache"

[ $failures = 0 ] || exit 1
