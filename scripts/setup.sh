#!/usr/bin/env bash
# Installs the Debian packages that building and testing pelmox need, and
# only those that are missing. Safe to run any number of times, as root or
# as a user who may use sudo.
set -euo pipefail

# A package is given as "name" or "name:command"; with a command, a program
# of that name already on PATH counts as the package being there (NodeSource's
# nodejs package, for one, carries npm and conflicts with Debian's).
packages=(
    make
    g++
    cmake
    ninja-build
    libgtest-dev
    libgmock-dev
    libcurl4-openssl-dev
    nlohmann-json3-dev
    python3
    tar
    gzip
    openssl
    ca-certificates
    hyperfine:hyperfine
    util-linux
    strace
    nodejs:node
    npm:npm
)

missing=()
for entry in "${packages[@]}"; do
    package=${entry%%:*}
    command=${entry#"$package"}
    command=${command#:}
    if [ -n "$command" ] && command -v "$command" >/dev/null 2>&1; then
        continue
    fi
    # dpkg -s also lists packages that were removed but left their
    # configuration behind, so look at the status word itself.
    status=$(dpkg-query -W -f='${db:Status-Status}' "$package" 2>/dev/null || true)
    if [ "$status" != "installed" ]; then
        missing+=("$package")
    fi
done

if [ "${#missing[@]}" -gt 0 ]; then
    if [ "$(id -u)" -eq 0 ]; then
        as_root=()
    elif command -v sudo >/dev/null 2>&1; then
        as_root=(sudo)
    else
        echo "setup: missing packages: ${missing[*]}" >&2
        echo "setup: run this script as root or install sudo" >&2
        exit 1
    fi
    echo "setup: installing ${missing[*]}" >&2
    export DEBIAN_FRONTEND=noninteractive
    "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update
    "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive \
        apt-get install -y --no-install-recommends "${missing[@]}"
fi

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
if [ -f "$root/scripts/install-zig.sh" ]; then
    bash "$root/scripts/install-zig.sh"
fi
