#!/usr/bin/env bash
# Installs a generated 1 GiB game (a few large files, a few thousand small ones)
# with vzl-invoke. nginx (from Debian, with the fake service's throwaway
# certificate), which this script starts and stops, serves what carries the
# bytes: the fresh install's bundle stream (made once from the fake service and
# kept as a file) and the signed file addresses; it passes the service's other
# routes on to the loopback fake service. So the web server is not what bounds
# the install, and both sides use the same one. The same files are fetched
# from the same nginx with curl (24 in parallel) followed by sha256sum, and with
# curl alone into /dev/null (the network-only time). Each is run
# BENCH_INSTALL_RUNS times (default 3) and the medians are compared; the load
# average before and after is printed, since other work on the machine moves
# every figure. Prints both ratios and the install's peak memory. Run by
# bench/run.sh (which builds and sets BENCH_DIR).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
work=${BENCH_DIR:?run through bench/run.sh}/install
rm -rf "$work"
mkdir -p "$work/src" "$work/service"
LARGE=${BENCH_INSTALL_LARGE:-4}        # files of 200 MiB
SMALL=${BENCH_INSTALL_SMALL:-3000}     # files of about 70 KiB
RUNS=${BENCH_INSTALL_RUNS:-3}
# Another build's vzl-invoke may be timed instead (a before-and-after comparison).
invoke_bin=${BENCH_INSTALL_INVOKE:-$root/build/vzl-invoke}
load() { cut -d' ' -f1-3 /proc/loadavg; }
load_before=$(load)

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
nginx_pid=""
cleanup() {
  [ -z "$nginx_pid" ] || kill "$nginx_pid" 2>/dev/null || true
  kill $service 2>/dev/null || true
}
trap cleanup EXIT
for _ in $(seq 1 100); do [ -s "$ready" ] && break; sleep 0.1; done
field() { python3 -c 'import json,sys; print(json.load(sys.stdin)[sys.argv[1]])' "$1"; }
api=$(field root <"$ready")
ca=$(field ca <"$ready")
site=$(field site <"$ready")
control() { curl -sS --fail --cacert "$ca" -X "$1" "${site}__control$2" -H 'Content-Type: application/json' ${3:+--data "$3"}; }
control POST /builds "{\"game\":\"bench\",\"platform\":\"pc\",\"version\":\"1.0\",\"root\":\"$work/src\"}" >"$work/manifest.json"

# The bundle stream of every file of the build, in the manifest's order (the
# launcher accepts the records in any order), as the service sends it.
token=$(control POST /tokens '{}' | field token)
python3 - "$work/manifest.json" >"$work/paths.json" <<'PY'
import json, sys
m = json.load(open(sys.argv[1]))["manifest"]
print(json.dumps({"game": "bench", "platform": "pc", "paths": [f["path"] for f in m["files"]]}))
PY
curl -sS --fail --cacert "$ca" -H "Authorization: Bearer $token" -H 'Content-Type: application/json' \
  --data @"$work/paths.json" -o "$work/bundle.bin" "$api/bundle"

# nginx serves the build's folder at files/bench/pc/ and the bundle stream
# with the service's certificate (valid for 127.0.0.1); it checks neither the
# signatures nor the session, and passes every other route to the service.
command -v nginx >/dev/null || PATH=$PATH:/usr/sbin
command -v nginx >/dev/null || { echo "nginx is missing: run scripts/deps.sh" >&2; exit 1; }
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
api_path=$(python3 -c 'import sys, urllib.parse; print(urllib.parse.urlsplit(sys.argv[1]).path)' "$api")
conf=$work/nginx
mkdir -p "$conf/logs" "$conf/tmp"
user_line=""
[ "$(id -u)" -ne 0 ] || user_line="user root;"
cat >"$conf/nginx.conf" <<NGINX
$user_line
worker_processes auto;
pid $conf/nginx.pid;
error_log $conf/logs/error.log warn;
events { worker_connections 1024; }
http {
  access_log off;
  sendfile on;
  tcp_nopush on;
  keepalive_requests 100000;
  client_body_temp_path $conf/tmp/body;
  proxy_temp_path $conf/tmp/proxy;
  fastcgi_temp_path $conf/tmp/fastcgi;
  uwsgi_temp_path $conf/tmp/uwsgi;
  scgi_temp_path $conf/tmp/scgi;
  default_type application/octet-stream;
  server {
    listen 127.0.0.1:$port ssl${BENCH_INSTALL_HTTP2:+ http2};
    ssl_certificate $work/service/server.pem;
    ssl_certificate_key $work/service/server.key;
    location /files/bench/pc/ { alias $work/src/; }
    # The stream is asked for with a POST, which a static file refuses: the
    # refusal is turned into the file, fetched as a GET.
    location = $api_path/bundle {
      error_page 405 =200 /bundle.bin;
      return 405;
    }
    location = /bundle.bin { internal; root $work; }
    location / {
      proxy_pass $site;
      proxy_http_version 1.1;
      proxy_request_buffering off;
      proxy_buffering off;
    }
  }
}
NGINX
nginx -p "$conf" -c "$conf/nginx.conf" -g 'daemon off;' 2>"$conf/stderr" &
nginx_pid=$!
files_site="https://127.0.0.1:$port/"
for _ in $(seq 1 100); do curl -s -o /dev/null --cacert "$ca" "$files_site" && break; sleep 0.1; done
control POST /files-site "{\"site\":\"$files_site\"}" >/dev/null
# The launcher talks to nginx alone.
api="https://127.0.0.1:$port$api_path"

now() { date +%s.%N; }
elapsed() { python3 -c 'import sys; print(float(sys.argv[2]) - float(sys.argv[1]))' "$1" "$2"; }

# The launcher: paired once through the service; each run installs into a fresh folder.
invoke() { "$invoke_bin" --service-root "$api" --ca-file "$ca" "$@"; }
pair() {
  local code
  code=$(invoke pair_begin | python3 -c 'import json,sys; print(json.loads(sys.stdin.read()[5:])[0])')
  control POST /pairings/confirm "{\"code\":\"$code\"}" >/dev/null
  invoke pair_check "{\"code\":\"$code\"}" >/dev/null
}
run_launcher() {
  rm -rf "$work/installed"
  printf 'restore_session {}\ninstall_game {"slug":"bench","platform":"pc","installDir":"%s"}\n' "$work/installed" >"$work/lines"
  sync
  local start end
  start=$(now)
  /usr/bin/time -v -o "$work/time.txt" "$invoke_bin" --service-root "$api" --ca-file "$ca" - <"$work/lines" \
    | grep -v "^event " >"$work/install.out"
  end=$(now)
  grep -q '^2 ok "1.0"' "$work/install.out" || { echo "install failed: $(cat "$work/install.out")" >&2; exit 1; }
  echo "$(elapsed "$start" "$end") $(awk -F': ' '/Maximum resident set size/ {print $2}' "$work/time.txt")"
}

# The standard tools: the same signed addresses, curl 24 at a time from the same nginx.
curl -sS --fail --cacert "$ca" -H "Authorization: Bearer $token" -H 'Content-Type: application/json' \
  --data @"$work/paths.json" "$api/sign" >"$work/signed.json"
grep -q "$files_site" "$work/signed.json" || { echo "the signed addresses do not point at nginx" >&2; exit 1; }
python3 - "$work/signed.json" "$work/curl" >"$work/curl.cfg" <<'PY'
import json, sys
urls, out = json.load(open(sys.argv[1]))["urls"], sys.argv[2]
for path, url in urls.items():
    print(f'url = "{url}"\noutput = "{out}/{path}"')
PY
python3 - "$work/signed.json" >"$work/null.cfg" <<'PY'
import json, sys
for url in json.load(open(sys.argv[1]))["urls"].values():
    print(f'url = "{url}"\noutput = "/dev/null"')
PY
curl_args=(-sS --no-progress-meter --fail --cacert "$ca" --parallel --parallel-max 24)
run_curl_sum() {
  rm -rf "$work/curl"
  sync
  local start
  start=$(now)
  curl "${curl_args[@]}" --create-dirs -K "$work/curl.cfg"
  (cd "$work/curl" && find . -type f -print0 | xargs -0 sha256sum >/dev/null)
  elapsed "$start" "$(now)"
}
run_curl_null() {
  local start
  start=$(now)
  curl "${curl_args[@]}" -K "$work/null.cfg"
  elapsed "$start" "$(now)"
}

# The keyring that holds the session lives as long as one session.sh: the
# launcher's runs go first, then the tools'.
export -f invoke control pair run_launcher now elapsed
export root api ca site work invoke_bin
export RUNS
scripts/session.sh bash -c 'pair; for _ in $(seq 1 "$RUNS"); do run_launcher; done' >"$work/launcher.runs"
diff -r -q "$work/installed/game" "$work/src/game" >/dev/null || { echo "installed file differs" >&2; exit 1; }
for f in "$work"/src/*.rpa; do
  cmp -s "$f" "$work/installed/${f##*/}" || { echo "installed file ${f##*/} differs" >&2; exit 1; }
done
sums="" nulls=""
for _ in $(seq 1 "$RUNS"); do
  sums+="$(run_curl_sum)"$'\n'
  nulls+="$(run_curl_null)"$'\n'
done
median() { sed '/^$/d' | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) }'; }
launcher_s=$(cut -d' ' -f1 "$work/launcher.runs" | median)
peak_kib=$(sort -k2 -g "$work/launcher.runs" | tail -1 | cut -d' ' -f2)
sum_s=$(median <<<"$sums")
null_s=$(median <<<"$nulls")
echo "runs (s): launcher $(cut -d' ' -f1 "$work/launcher.runs" | tr '\n' ' ')| curl + sha256sum $(tr '\n' ' ' <<<"$sums")| curl to /dev/null $(tr '\n' ' ' <<<"$nulls")"
echo "load average (1, 5, 15 min): $load_before before, $(load) after"
awk -v a="$launcher_s" -v b="$sum_s" -v c="$null_s" -v m="$peak_kib" -v n="$RUNS" 'BEGIN {
  printf "install from nginx (median of %d): launcher %.2f s, curl --parallel + sha256sum %.2f s, ratio %.2fx (target <= 0.6x)\n", n, a, b, a / b
  printf "against curl --parallel to /dev/null (%.2f s): ratio %.2fx (target <= 1.5x)\n", c, a / c
  printf "install peak memory: %.1f MiB (target < 200 MiB)\n", m / 1024 }'
