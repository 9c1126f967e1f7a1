#!/usr/bin/env bash
# Writes the API reference into a scratch folder and fails on any doxygen warning; skips
# (exit 77) when doxygen is not installed.
# Usage: docs_test.sh CMAKE DOXYFILE RUN_DOXYGEN_SCRIPT [DOXYGEN]
set -euo pipefail
cmake=$1
doxyfile=$2
script=$3
doxygen=${4:-}
if [ -z "$doxygen" ] || [ ! -x "$doxygen" ]; then
    echo "SKIP: doxygen is not installed (scripts/deps.sh installs it)"
    exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$cmake" -DDOXYGEN="$doxygen" -DDOXYFILE="$doxyfile" -DOUTPUT="$work" -P "$script"
# The pages of the classes a user starts from are there.
for page in classhostrix_1_1TIdHTTP.html classhostrix_1_1TIdCookieManager.html \
    classhostrix_1_1EIdReadTimeout.html; do
    [ -s "$work/html/$page" ] || { echo "FAIL: no $page"; exit 1; }
done
echo "API reference written without warnings"
