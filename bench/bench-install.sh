#!/usr/bin/env bash
# Installs a generated 1 GiB game (a few large files, a few thousand small ones)
# from the loopback fake service with vzl-invoke, and fetches the same files
# over the same loopback with curl (24 in parallel) followed by sha256sum.
# Prints the install's time as a ratio against curl + sha256sum, and the
# install's peak memory. Run by bench/run.sh (which builds and sets BENCH_DIR).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
work=${BENCH_DIR:?run through bench/run.sh}/install
rm -rf "$work"
mkdir -p "$work/src" "$work/service"
LARGE=${BENCH_INSTALL_LARGE:-4}        # files of 200 MiB
SMALL=${BENCH_INSTALL_SMALL:-3000}     # files of about 70 KiB

python3 - "$work/src" "$LARGE" "$SMALL" <<'EOF'
import os, random, sys
dest, large, small = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
rng = random.Random(7)
block = os.urandom(1 << 20)
for i in range(large):
    with open(os.path.join(dest, f"data{i}.rpa"), "wb") as f:
        for n in range(200):
            f.write(block[n % 7:] + block[: n % 7])
for i in range(small):
    folder = os.path.join(dest, "game", f"part{i // 100:02d}")
    os.makedirs(folder, exist_ok=True)
    size = rng.randint(20_000, 120_000)
    with open(os.path.join(folder, f"file{i:05d}.rpyc"), "wb") as f:
        f.write(os.urandom(size))
EOF
echo "game: $(du -sh --apparent-size "$work/src" | cut -f1) in $(find "$work/src" -type f | wc -l) files"

ready=$work/ready
python3 tests/fake_service/server.py --state-dir "$work/service" >"$ready" &
service=$!
trap 'kill $service 2>/dev/null || true' EXIT
for _ in $(seq 1 100); do [ -s "$ready" ] && break; sleep 0.1; done
field() { python3 -c 'import json,sys; print(json.load(sys.stdin)[sys.argv[1]])' "$1"; }
api=$(field root <"$ready")
ca=$(field ca <"$ready")
site=$(field site <"$ready")
control() { curl -sS --fail --cacert "$ca" -X "$1" "${site}__control$2" -H 'Content-Type: application/json' ${3:+--data "$3"}; }
control POST /builds "{\"game\":\"bench\",\"platform\":\"pc\",\"version\":\"1.0\",\"root\":\"$work/src\"}" >"$work/manifest.json"

# The launcher: paired through the service, then one install in a fresh folder.
invoke() { "$root/build/vzl-invoke" --service-root "$api" --ca-file "$ca" "$@"; }
run_launcher() {
  local code
  code=$(invoke pair_begin | python3 -c 'import json,sys; print(json.loads(sys.stdin.read()[5:])[0])')
  control POST /pairings/confirm "{\"code\":\"$code\"}" >/dev/null
  invoke pair_check "{\"code\":\"$code\"}" >/dev/null
  sync
  printf 'restore_session {}\ninstall_game {"slug":"bench","platform":"pc","installDir":"%s"}\n' "$work/installed" >"$work/lines"
  local start end
  start=$(date +%s.%N)
  /usr/bin/time -v -o "$work/time.txt" "$root/build/vzl-invoke" --service-root "$api" --ca-file "$ca" - <"$work/lines" \
    | grep -v "^event " >"$work/install.out"
  end=$(date +%s.%N)
  grep -q '^2 ok "1.0"' "$work/install.out" || { echo "install failed: $(cat "$work/install.out")" >&2; exit 1; }
  python3 -c 'import sys; print(float(sys.argv[2]) - float(sys.argv[1]))' "$start" "$end"
}
export -f invoke control run_launcher
export root api ca site work
launcher_s=$(scripts/session.sh bash -c run_launcher)
peak_kib=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$work/time.txt")

# The standard tools: the same signed addresses, curl 24 at a time, then sha256sum.
token=$(control POST /tokens '{}' | field token)
python3 - "$work/manifest.json" >"$work/paths.json" <<'EOF'
import json, sys
m = json.load(open(sys.argv[1]))["manifest"]
print(json.dumps({"game": "bench", "platform": "pc", "paths": [f["path"] for f in m["files"]]}))
EOF
curl -sS --fail --cacert "$ca" -H "Authorization: Bearer $token" -H 'Content-Type: application/json' \
  --data @"$work/paths.json" "$api/sign" >"$work/signed.json"
python3 - "$work/signed.json" "$work/curl" >"$work/curl.cfg" <<'EOF'
import json, sys
urls, out = json.load(open(sys.argv[1]))["urls"], sys.argv[2]
for path, url in urls.items():
    print(f'url = "{url}"\noutput = "{out}/{path}"')
EOF
sync
start=$(date +%s.%N)
curl -sS --no-progress-meter --fail --cacert "$ca" --parallel --parallel-max 24 --create-dirs -K "$work/curl.cfg"
(cd "$work/curl" && find . -type f -print0 | xargs -0 sha256sum >/dev/null)
end=$(date +%s.%N)
curl_s=$(python3 -c 'import sys; print(float(sys.argv[2]) - float(sys.argv[1]))' "$start" "$end")

diff -r -q "$work/installed/game" "$work/src/game" >/dev/null || { echo "installed file differs" >&2; exit 1; }
printf 'install: %.2f s   curl + sha256sum: %.2f s   ratio: %.2f (target <= 1.1)\n' "$launcher_s" "$curl_s" \
  "$(python3 -c 'import sys; print(float(sys.argv[1]) / float(sys.argv[2]))' "$launcher_s" "$curl_s")"
printf 'install peak memory: %d MiB (target < 200 MiB)\n' "$((peak_kib / 1024))"
