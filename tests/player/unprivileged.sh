#!/bin/sh
# Runs a test program as an unprivileged user when run as root, since root writes anywhere; as it
# is otherwise. The user's environment is cleared but for the Qt platform. A build folder that
# user cannot reach (a clone in a private folder) skips (77) rather than failing.
# usage: unprivileged.sh PROGRAM [ARGUMENT...]
if [ "$(id -u)" != 0 ]; then exec "$@"; fi
drop="setpriv --reuid=65534 --regid=65534 --clear-groups --reset-env"
if ! $drop test -x "$1"; then
    echo "the unprivileged user cannot reach $1: the build is in a private folder"
    exit 77
fi
exec $drop env QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}" "$@"
