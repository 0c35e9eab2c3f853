#!/bin/sh
# Checks the layout rules, naming what breaks them: no product source file
# passes 800 lines, and the folder table of ARCHITECTURE.md has a row for
# every top-level folder that names every build target the folder's
# CMakeLists.txt files make (by name, or by a pattern such as `*_tests`), and
# names every install component and fuzz target somewhere. Run by test.sh.
set -eu
cd "$(dirname "$0")/.."
limit=800
map=ARCHITECTURE.md
status=0
fail() {
    echo "check-layout: $*" >&2
    status=1
}

# Source files of the product (the stand-ins, tests, benchmarks and fuzz
# targets are not part of it).
product='engine callgate Common application mailplugin launchagent platform'
# shellcheck disable=SC2086
for file in $(git ls-files -- $product | grep -E '(\.(c|cpp|h|hpp|cmake|sh|ui|qrc)|CMakeLists\.txt)$'); do
    lines=$(wc -l <"$file")
    [ "$lines" -le "$limit" ] || fail "$file: $lines lines, more than $limit"
done

# The rows of the folder table.
table=$(awk '/^## The folders/ { on = 1; next } /^## / { on = 0 } on && /^\|/' "$map")
row_of() {
    printf '%s\n' "$table" | grep -F "| \`$1/\` |" || true
}

# True when the text names the target in backticks, itself or by a pattern
# (`*_tests`, `qv_update*`; NAME stands for any word: `fuzz_NAME`).
names() {
    printf '%s\n' "$1" | awk -v target="$2" '
        {
            line = $0
            while (match(line, /`[^`]+`/)) {
                token = substr(line, RSTART + 1, RLENGTH - 2)
                line = substr(line, RSTART + RLENGTH)
                gsub(/NAME/, "*", token)
                pattern = token
                gsub(/[.+?^$(){}|\[\]\\]/, "\\\\&", pattern)
                gsub(/\*/, ".*", pattern)
                if (target ~ ("^" pattern "$")) found = 1
            }
        }
        END { exit found ? 0 : 1 }'
}

for folder in $(git ls-files | grep / | cut -d/ -f1 | sort -u); do
    row=$(row_of "$folder")
    if [ -z "$row" ]; then
        fail "$map: no row for the top-level folder $folder/"
        continue
    fi
    # Targets made under this folder; names built from variables are left
    # to their patterns.
    for target in $(git grep -hoE '^[[:space:]]*add_(library|executable)\([[:space:]]*[A-Za-z0-9_.${}-]+' \
        -- "$folder/*CMakeLists.txt" "$folder/CMakeLists.txt" | sed -E 's/.*\([[:space:]]*//' |
        grep -v '[$]' | sort -u); do
        names "$row" "$target" || fail "$map: the row of $folder/ does not name its build target $target"
    done
done

# Fuzz targets, each named somewhere in the table (in its parser's row).
for fuzz in $(git grep -hoE '^[[:space:]]*qv_fuzz_target\([[:space:]]*[A-Za-z0-9_]+' -- '*CMakeLists.txt' |
    sed -E 's/.*\([[:space:]]*//' | sort -u); do
    printf '%s\n' "$table" | grep -qw -- "$fuzz" || fail "$map: names no fuzz target $fuzz"
done

# Install components: the default one and every one an install() names.
for component in $(git grep -hoE '(COMPONENT|DEFAULT_COMPONENT_NAME)[[:space:]]+[a-z][a-z-]*' -- '*CMakeLists.txt' '*.cmake' |
    awk '{ print $2 }' | sort -u); do
    names "$table" "$component" || fail "$map: names no install component $component"
done

exit "$status"
