#!/usr/bin/env bash
# Checks the example Prometheus configuration and runs the alert rules' unit
# tests (promtool, from the prometheus package of scripts/deps.sh).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")"
if ! command -v promtool >/dev/null 2>&1; then
  echo "promtool not found: run scripts/deps.sh" >&2
  exit 1
fi
promtool check config prometheus.yml
promtool check rules alerts.yml
promtool test rules alerts_test.yml
