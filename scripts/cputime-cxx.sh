#!/usr/bin/env bash
# The compiler of make build-profile: runs the real one (ERP_PROFILE_CXX, c++
# by default) and, when ERP_PROFILE_CPU_LOG names a file, appends the CPU
# seconds (user + system) of each step that writes an output (-o) to it. On a
# shared machine CPU seconds vary far less with the load than wall times.
cxx=${ERP_PROFILE_CXX:-c++}
out=""
prev=""
for a in "$@"; do
  [ "$prev" = "-o" ] && out=$a
  prev=$a
done
if [ -z "$out" ] || [ -z "${ERP_PROFILE_CPU_LOG:-}" ]; then
  exec "$cxx" "$@"
fi
"$cxx" "$@"
status=$?
# The second line of `times`: user and system time of this shell's children
# (the compiler driver and the programs it ran), as "1m2.345s 0m0.678s".
# Written to a file: in a command substitution it would be a subshell's.
tf=$(mktemp)
times >"$tf"
cpu=$(awk 'NR == 2 {
  t = 0
  for (i = 1; i <= 2; i++) { split($i, p, "m"); sub("s", "", p[2]); t += p[1] * 60 + p[2] }
  print t }' "$tf")
rm -f "$tf"
echo "$cpu $out" >>"$ERP_PROFILE_CPU_LOG"
exit $status
