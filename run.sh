#!/usr/bin/env bash
# Sets up and starts the player.
set -euo pipefail
cd "$(dirname "$0")"
scripts/install-deps
echo "Orvanel: the player does not run yet (its main window is not built)."
exit 1
