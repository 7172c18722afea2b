# Shared by bench-footprint.sh, bench-start.sh and bench-idle.sh: runs bench/window.mjs under
# Xvfb with a private D-Bus session and keyring, with the front-end built in.
window_bench() {
  cd "$(dirname "$0")/.."
  if [ ! -f ui/dist/index.html ]; then
    (cd ui && npm ci --no-audit --no-fund >/dev/null && npm run build >/dev/null)
    cmake --build build -j "$(nproc)" >/dev/null
  fi
  cmake --build build --target vzl-blank-window >/dev/null
  xvfb-run -a -s "-screen 0 1920x1080x24 -nolisten tcp" scripts/session.sh \
    env NO_AT_BRIDGE=1 GTK_USE_PORTAL=0 node bench/window.mjs "$1"
}
