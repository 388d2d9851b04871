# Prepares a quiet, fresh Wine environment for running the Windows tests.
# Source it:   . scripts/wine-env.sh [PREFIX]
# PREFIX (made anew) defaults to a new temporary directory. Sets and exports
# WINEDEBUG, WINEPREFIX and, when no usable X server is there, DISPLAY of an
# Xvfb started here. Call wine_env_cleanup when done: it stops the Wine
# server of the prefix, the Xvfb started here and removes a temporary prefix.

wine_env_cleanup() {
  if [ -n "${WINEPREFIX:-}" ]; then
    wineserver -k >/dev/null 2>&1 || true
    wineserver -w >/dev/null 2>&1 || true
  fi
  if [ -n "${WINE_ENV_XVFB_PID:-}" ]; then
    kill "$WINE_ENV_XVFB_PID" 2>/dev/null || true
    wait "$WINE_ENV_XVFB_PID" 2>/dev/null || true
    unset WINE_ENV_XVFB_PID DISPLAY
  fi
  if [ -n "${WINE_ENV_TEMP_PREFIX:-}" ]; then
    rm -rf "$WINE_ENV_TEMP_PREFIX"
    unset WINE_ENV_TEMP_PREFIX
  fi
}

_wine_env_display_ok() {
  [ -n "${DISPLAY:-}" ] && xdpyinfo -display "$DISPLAY" >/dev/null 2>&1
}

_wine_env_start_xvfb() {
  local n _
  for n in $(seq 90 199); do
    [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ] && continue
    Xvfb ":$n" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
    WINE_ENV_XVFB_PID=$!
    for _ in $(seq 50); do
      if xdpyinfo -display ":$n" >/dev/null 2>&1; then
        export DISPLAY=":$n"
        return 0
      fi
      kill -0 "$WINE_ENV_XVFB_PID" 2>/dev/null || break
      sleep 0.1
    done
    # Lost a race for this display, or it never came up: try the next one.
    kill "$WINE_ENV_XVFB_PID" 2>/dev/null || true
    wait "$WINE_ENV_XVFB_PID" 2>/dev/null || true
    unset WINE_ENV_XVFB_PID
  done
  echo "wine-env: could not start Xvfb" >&2
  return 1
}

_wine_env_setup() {
  export WINEDEBUG=-all
  if [ -n "${1:-}" ]; then
    # Only an empty directory or an old Wine prefix is replaced.
    if [ -d "$1" ] && [ -n "$(ls -A "$1")" ] && [ ! -f "$1/system.reg" ]; then
      echo "wine-env: $1 is neither empty nor a Wine prefix" >&2
      return 1
    fi
    rm -rf "$1" && mkdir -p "$1" || return 1
    WINEPREFIX=$(cd "$1" && pwd)
  else
    WINEPREFIX=$(mktemp -d /tmp/wine-env.XXXXXX) || return 1
    WINE_ENV_TEMP_PREFIX=$WINEPREFIX
  fi
  export WINEPREFIX
  _wine_env_display_ok || _wine_env_start_xvfb || return 1
  # No Mono or Gecko: their installers would ask for a download nobody answers.
  WINEDLLOVERRIDES="mscoree,mshtml=" wineboot -i >/dev/null 2>&1 && wineserver -w
}

_wine_env_setup "$@"
