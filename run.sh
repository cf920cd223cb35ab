#!/usr/bin/env bash
# Sets up everything Velmora needs (Debian packages, the pinned JavaScript
# libraries, a Release build) and runs it:  ./run.sh [-cost USD] [-time MINUTEN] auftrag.txt
# The exit code is Velmora's own. The browser is installed too: a research
# cannot run without it.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
"$here/scripts/setup.sh" packages --browser
"$here/scripts/setup.sh" npm
"$here/scripts/setup.sh" build "$here/build" Release -DVELMORA_TESTS=OFF >/dev/null
exec "$here/build/velmora" "$@"
