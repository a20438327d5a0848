#!/bin/sh
# Runs the Windows executable under Wine with the arguments given, so the black-box tests can
# start it like the Linux one (NUVRA_EXE points here). The process id stays Wine's own.
here=$(cd "$(dirname "$0")/../.." && pwd)
export WINEDEBUG=${WINEDEBUG:--all}
export WINEPREFIX=${WINEPREFIX:-${TMPDIR:-/tmp}/nuvra-wine-prefix}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
WINE=$(command -v wine64 || echo /usr/lib/wine/wine64)
exec "$WINE" "${NUVRA_WIN_EXE:-$here/build-win/Nuvra.exe}" "$@"
