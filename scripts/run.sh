#!/usr/bin/env bash
# Installs what is missing, builds, and starts the updater (on a virtual
# display when there is none; see the README for watching it there).
set -euo pipefail
here=$(dirname "$0")
bash "$here/setup.sh"
source "$here/lib/env.sh"
bash "$here/build.sh"
source "$here/lib/services.sh"
zarv_start_xvfb
"$ZARV_BUILD_DIR/Products/Common/Applications/Source/ZarvSystemUpdater" "$@"
