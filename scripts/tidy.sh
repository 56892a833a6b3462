#!/usr/bin/env bash
# Runs clang-tidy 14 (pinned, so that the verdict does not move with the machine)
# with the committed .clang-tidy over every source of ours in the build's
# compile_commands.json (the moc, uic and rcc output is not ours and is left
# out), and fails on any warning. A warning on code that is right as it is
# carries `// NOLINT(check-name): reason` (or NOLINTNEXTLINE); a NOLINT without
# a check and a reason fails the run too.
# Usage: scripts/tidy.sh [folder...]
#   The folders to check (app, sim, tests/cli ...): the arguments, else the words of
#   KESTRANE_TIDY_DIRS, else every folder with sources. Headers are checked in
#   the same folders only. The build folder is KESTRANE_BUILD_DIR (default
#   build-test) and must have been built, so that the generated headers exist.
#   KESTRANE_TIDY_JOBS clang-tidy processes run side by side (default: one a core).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
tool="${CLANG_TIDY:-clang-tidy-14}"
build="${KESTRANE_BUILD_DIR:-$root/build-test}"
jobs="${KESTRANE_TIDY_JOBS:-$(nproc)}"
database="$build/compile_commands.json"

every_folder=(app bench cli commands cycling fuzz hall link memory netmodule screenshots sim system tango tests trend)
if [ $# -gt 0 ]; then
    folders=("$@")
elif [ -n "${KESTRANE_TIDY_DIRS:-}" ]; then
    read -r -a folders <<<"${KESTRANE_TIDY_DIRS//,/ }"
else
    folders=("${every_folder[@]}")
fi
folders=("${folders[@]%/}")
for folder in "${folders[@]}"; do
    [ -d "$root/$folder" ] || { echo "Tidy: no folder $folder" >&2; exit 2; }
done
[ -f "$database" ] || { echo "Tidy: no $database; configure and build first" >&2; exit 2; }

alternation="$(IFS='|'; echo "${folders[*]}")"
header_filter="^$(printf '%s' "$root" | sed 's/[][\\.*^$+?(){}|]/\\&/g')/($alternation)/"

# Our sources: those of the folders asked for. A source of the tree in none of
# the folders that the default checks is named, so that a new folder is added
# to every_folder (and to the HeaderFilterRegex of .clang-tidy) and not missed.
mapfile -t files < <(python3 - "$database" "$root" "$(realpath "$build")" "${every_folder[*]}" "${folders[@]}" <<'EOF'
import json, os, sys
database, root, build, every, folders = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4].split(), sys.argv[5:]
def under(relative, names):
    return any(relative.startswith(name + "/") for name in names)
seen = set()
for entry in json.load(open(database)):
    path = os.path.normpath(os.path.join(entry["directory"], entry["file"]))
    relative = os.path.relpath(path, root)
    if path in seen or relative.startswith("../") or path.startswith(build + "/"):
        continue
    seen.add(path)
    if not under(relative, every):
        print("Tidy: %s is in no folder that scripts/tidy.sh knows" % relative, file=sys.stderr)
        print("UNKNOWN")
    elif under(relative, folders) and path.endswith(".cpp"):
        print(path)
EOF
)
if printf '%s\n' "${files[@]}" | grep -qx UNKNOWN; then
    exit 2
fi
[ ${#files[@]} -gt 0 ] || { echo "Tidy: $database names no source of ${folders[*]}" >&2; exit 2; }

status=0

# Every NOLINT names its check and gives the reason after a colon.
if bare="$(git ls-files -- "${folders[@]/%//*.cpp}" "${folders[@]/%//*.h}" 2>/dev/null \
    | xargs -r grep -nE 'NOLINT' | grep -vE 'NOLINT(NEXTLINE|BEGIN|END)?\([A-Za-z0-9.*,_-]+\): [^ ]')"; then
    echo "$bare"
    echo "Tidy: a NOLINT above lacks its check, as NOLINT(check-name): reason." >&2
    status=1
fi

logs="$(mktemp -d)"
trap 'rm -rf "$logs"' EXIT
started=$(date +%s)
export tool build header_filter logs
printf '%s\0' "${files[@]}" | xargs -0 -r -n 1 -P "$jobs" bash -c '
    out="$logs/$(echo "$1" | tr / _).log"
    "$tool" -p "$build" --quiet --header-filter="$header_filter" "$1" >"$out" 2>&1 || echo "$1" >>"$out.failed"
' tidy
took=$(($(date +%s) - started))

# A header's warning comes once from every file that includes it: each is shown
# once, with its notes and the code it points at.
report="$logs/report.txt"
python3 - "$report" "$logs"/*.log <<'EOF'
import re, sys
head = re.compile(r"^/\S+:\d+:\d+: (warning|error): ")
end = re.compile(r"^(\d+ warnings? (and \d+ errors? )?generated|Suppressed \d+ warnings)")
seen, blocks = set(), []
for name in sys.argv[2:]:
    block = None
    for line in open(name, errors="replace"):
        if head.match(line):
            block = None if line in seen else [line]
            if block:
                seen.add(line)
                blocks.append(block)
        elif end.match(line):
            block = None
        elif block:
            block.append(line)
with open(sys.argv[1], "w") as out:
    for block in sorted(blocks):
        out.writelines(block)
EOF
mapfile -t warnings < <(grep -E '^/[^ ]+:[0-9]+:[0-9]+: (warning|error):' "$report" || true)
if [ ${#warnings[@]} -gt 0 ]; then
    cat "$report"
    echo
    for folder in "${folders[@]}"; do
        n="$(printf '%s\n' "${warnings[@]}" | grep -c "^$root/$folder/" || true)"
        [ "$n" -eq 0 ] || echo "Tidy: $n warning(s) in $folder/"
    done
    n="$(printf '%s\n' "${warnings[@]}" | grep -vc "^$root/" || true)"
    [ "$n" -eq 0 ] || echo "Tidy: $n warning(s) placed in headers outside the tree (their notes name our line)"
    status=1
fi
if ls "$logs"/*.failed >/dev/null 2>&1; then
    for failed in "$logs"/*.failed; do
        log="${failed%.failed}"
        grep -q ': \(warning\|error\):' "$log" || { echo "Tidy: $tool failed on $(cat "$failed"):"; cat "$log"; status=1; }
    done
fi
if [ "$status" -eq 0 ]; then
    echo "Tidy: ${#files[@]} sources of ${folders[*]} pass clang-tidy (${took} s, $jobs jobs)."
else
    echo "Tidy: ${#warnings[@]} warning(s) in ${#files[@]} sources of ${folders[*]} (${took} s, $jobs jobs)." >&2
fi
exit "$status"
