#!/bin/sh
# The peak resident memory of a whole scanimage batch from a simulated
# Selko2 or Selko scanner: duplex A4 sheets at 300 dpi in colour, each
# length run twice:
#   - queued: the scan thread reads every sheet before the first page is
#     written (scanimage's first page file is a pipe that is opened only
#     once the scan thread has sent its batch's last command): the batch's
#     worst case, every sheet but the first waiting in the queue as its
#     compressed faces;
#   - paced: the scanner takes 400 ms a face, slower than the writing side,
#     so that at most a sheet or two wait.
# What grows with the length in the paced runs is memory the batch does not
# give back; what the queued runs add is the queue.
# Not a test: the figures depend on the machine. It takes a few minutes.
#   bench/batch_rss.sh selko2|selko [build folder] [sheets...]   (default: build 20 200)
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
family=${1:-}
case $family in
  selko2)
    scanner='selko2 2d4e:1301' device=dravn:Selko2S420:001:005 settings='set nvram_month=1\nset nvram_day=1\n'
    # "Stop Scan" as the scanner receives it; replies longer than any
    # status carry face data.
    ended() { grep -q ' bulk out .* 30020000140006' "$1"; }
    status=108
    ;;
  selko)
    scanner='selko 2d4e:1201' device=dravn:SelkoS150:001:005 settings=
    # The end of the connection after the batch's first "read image".
    ended() { awk '/ bulk out .* 822806/ { r = 1 } r && / bulk out .* 82141d/ { f = 1 } END { exit !f }' "$1"; }
    status=16
    ;;
  *)
    echo "usage: $0 selko2|selko [build folder] [sheets...]" >&2
    exit 2
    ;;
esac
shift
build=$(cd "${1:-$root/build}" && pwd)
[ $# -gt 0 ] && shift
lengths=${*:-20 200}
# Each scanimage in a private IPC namespace.
ipc="$root/scripts/in-namespaces"
"$ipc" --ipc -- true || exit 1
work=$(mktemp -d "${TMPDIR:-/tmp}/batch-rss.XXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM

# Eight page files, each used again every fourth sheet.
mkdir -p "$work/pages"
"$build/tests/fixtures/make_test_pages" "$work/pages" 8 --dpi 300 > /dev/null
max=0
for n in $lengths; do [ "$n" -gt "$max" ] && max=$n; done
i=9
while [ "$i" -le $((2 * max)) ]; do
  ln -s "page$(( (i - 1) % 8 + 1 )).pnm" "$work/pages/page$i.pnm"
  i=$((i + 1))
done
mkdir -p "$work/sane"
echo dravn > "$work/sane/dll.conf"
export LD_LIBRARY_PATH="$build/sim/usb:$build/stage/usr/lib/sane" SANE_CONFIG_DIR="$work/sane"

run() {  # sheets, mode
  dir="$work/run"
  rm -rf "$dir" && mkdir -p "$dir/out"
  pace=0
  [ "$2" = paced ] && pace=400
  printf "device %s bus=1 address=5\nset state=%s/state\n${settings}set sheets=%s\nset pages=%s/pages/page%%d.pnm\nset page_ms=%s\n" \
    "$scanner" "$dir" "$1" "$work" "$pace" > "$dir/scenario"
  [ "$2" = queued ] && mkfifo "$dir/out/p.pnm.part"
  DRAVN_SIM="$dir/scenario" DRAVN_SIM_TRANSCRIPT="$dir/transcript" /usr/bin/time -f '%M %e' -o "$dir/rss" \
    "$ipc" --ipc -- scanimage -d "$device" --source Adf-duplex --resolution 300 --mode Color \
    --batch="$dir/out/p.pnm" 2> "$dir/err" &
  pid=$!
  if [ "$2" = queued ]; then
    until ended "$dir/transcript" 2> /dev/null; do
      kill -0 "$pid" 2> /dev/null || break
      sleep 0.1
    done
    cat "$dir/out/p.pnm.part" > /dev/null
  fi
  wait "$pid" || true
  pages=$(sed -n 's/^Batch terminated, \([0-9]*\) pages.*/\1/p' "$dir/err")
  read -r kb seconds < "$dir/rss"
  # The compressed faces as the scanner sent them (every bulk IN but the
  # statuses).
  faces=$(awk -v status="$status" '/ bulk in / { for (i = 1; i <= NF; i++) if ($i ~ /^actual=/) { split($i, a, "="); if (a[2] > status) s += a[2] } }
               END { printf "%.2f", s / 1048576 }' "$dir/transcript")
  printf '%4s sheets %-6s  peak RSS %4d MB  (%s pages, %s s; %s MB of compressed faces)\n' \
    "$1" "$2" $((kb / 1024)) "${pages:-?}" "$seconds" "$faces"
}

for n in $lengths; do
  run "$n" queued
  run "$n" paced
done
