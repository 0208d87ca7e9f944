#!/bin/sh
# The alert rules the gateway's package ships: valid for Prometheus
# (promtool check rules) and firing when, and only when, they say
# (promtool test rules with alerts-test.yml's series). Skipped (77) without
# promtool (Debian package prometheus).
set -eu
here=$(dirname "$0")
command -v promtool >/dev/null || { echo "skipped: promtool is missing (package prometheus)"; exit 77; }
promtool check rules "$here/../../packaging/gateway/alerts.yml"
promtool test rules "$here/alerts-test.yml"
