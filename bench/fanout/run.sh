#!/usr/bin/env bash
# Fan-out benchmark: the same workloads against nuvra and against the Node.js ws relay (plain
# and corked), side by side in one run. Prints one JSON line per measurement and a table.
#
#   bench/fanout/run.sh                 full run
#   ROOMS=20 SAT_ROOMS=20 WINDOW=4 SECONDS_PER=10 IDLE=10000 bench/fanout/run.sh
#
# NUVRA_EXE picks the executable (default build/nuvra). NICE=-10 runs the servers and the load
# generator at that priority (root only), for machines busy with other work: the figures then
# measure the servers rather than the scheduler. It reports; it never fails on figures.
set -euo pipefail
cd "$(dirname "$0")/../.."
ROOT=$PWD
EXE=${NUVRA_EXE:-$ROOT/build/nuvra}
ROOMS=${ROOMS:-20}            # rooms of 24 for the 15 Hz run
SAT_ROOMS=${SAT_ROOMS:-20}    # rooms of 24 for the saturation run
WINDOW=${WINDOW:-4}           # moves each client keeps in flight when saturating
SECONDS_PER=${SECONDS_PER:-10}
IDLE=${IDLE:-10000}           # idle connections for the memory figure
OUT=$ROOT/bench/out/fanout
RUN=()
[[ -n ${NICE:-} ]] && RUN=(nice -n "$NICE")
mkdir -p "$OUT"

ulimit -n "$(ulimit -Hn)"
g++ -O2 -std=c++20 -o "$OUT/loadgen" bench/fanout/loadgen.cpp
[[ -x $EXE ]] || { echo "missing $EXE: build first" >&2; exit 1; }

port() { node -e 'const s=require("net").createServer().listen(0,"127.0.0.1",()=>{console.log(s.address().port);s.close()})'; }

PID=
stop() { [[ -n $PID ]] && kill "$PID" 2>/dev/null && wait "$PID" 2>/dev/null || true; PID=; }
trap stop EXIT

start() {  # start nuvra|plain|corked PORT
  local kind=$1 p=$2
  case $kind in
    nuvra) DARVO_DATA=$(mktemp -d) "${RUN[@]}" "$EXE" -servidor -porta "$p" >/dev/null 2>&1 & ;;
    plain) "${RUN[@]}" node bench/fanout/relay.mjs "$p" >/dev/null 2>&1 & ;;
    corked) "${RUN[@]}" node bench/fanout/relay.mjs "$p" --cork >/dev/null 2>&1 & ;;
  esac
  PID=$!
  for _ in $(seq 100); do
    (exec 3<>/dev/tcp/127.0.0.1/"$p") 2>/dev/null && return 0
    sleep 0.1
  done
  echo "server $kind did not start" >&2
  exit 1
}

RESULTS=$OUT/results.jsonl
: >"$RESULTS"
for kind in nuvra plain corked; do
  for work in "rate $ROOMS 15" "saturate $SAT_ROOMS $WINDOW" idle; do
    set -- $work
    [[ $1 == idle && $kind == corked ]] && continue
    p=$(port)
    start "$kind" "$p"
    if [[ $1 == idle ]]; then
      line=$("${RUN[@]}" "$OUT/loadgen" idle "$p" "$PID" "$IDLE")
    else
      line=$("${RUN[@]}" "$OUT/loadgen" "$1" "$p" "$PID" "$2" "$3" "$SECONDS_PER")
    fi
    stop
    echo "{\"server\":\"$kind\",${line#\{}" | tee -a "$RESULTS"
  done
done

node -e '
const rows = require("fs").readFileSync(process.argv[1], "utf8").trim().split("\n").map(JSON.parse);
const f = (v, d = 0) => (v === undefined ? "" : Number(v).toFixed(d));
console.log("\nserver  mode      rooms  deliveries/s  server cores  per core   p50 ms  p99 ms  RSS MB  bytes/idle conn");
for (const r of rows)
  console.log([r.server.padEnd(7), r.mode.padEnd(9), f(r.rooms).padStart(5), f(r.deliveriesPerSec).padStart(13),
    f(r.serverCores, 2).padStart(13), f(r.perCore).padStart(9), f(r.p50ms, 2).padStart(8), f(r.p99ms, 2).padStart(7),
    f(r.serverRssMB, 1).padStart(7), f(r.bytesPerConnection).padStart(16)].join(" "));
const pc = (s, m) => rows.find((r) => r.server === s && r.mode === m)?.perCore;
for (const m of ["rate", "saturate"]) {
  const n = pc("nuvra", m), p = pc("plain", m), c = pc("corked", m);
  if (n && p && c) console.log(`${m}: nuvra per core = ${(n / p).toFixed(2)} x plain, ${(n / c).toFixed(2)} x corked`);
}' "$RESULTS"
