#!/usr/bin/env bash
# Fails, listing the files, when clang-format would change any tracked C++ file under src/,
# tests/, bench/ or fuzz/ (style: the repository's .clang-format).
# Usage: scripts/check-format.sh [--fix]     (--fix rewrites the files in place instead)
set -euo pipefail
cd "$(dirname "$0")/.."

# The style is pinned to one major version: another version formats some constructs differently.
clang_format=${CLANG_FORMAT:-clang-format-14}
command -v "$clang_format" >/dev/null ||
  { echo "check-format: $clang_format is missing (scripts/install-deps.sh installs it)" >&2; exit 2; }

mapfile -t files < <(git ls-files -- 'src/*' 'tests/*' 'bench/*' 'fuzz/*' |
  grep -E '\.(c|cc|cpp|cxx|h|hh|hpp|hxx|inc)$' || true)

if [ "${1:-}" = "--fix" ]; then
  "$clang_format" -i --style=file "${files[@]}"
  exit 0
fi

# One run over every file; each complaint starts with "<file>:<line>:<column>: error:".
status=0
report=$("$clang_format" --style=file --dry-run --Werror "${files[@]}" 2>&1 >/dev/null) || status=$?
mapfile -t unformatted < <(grep -oE '^[^:[:space:]]+:[0-9]+:[0-9]+: error:' <<<"$report" |
  cut -d: -f1 | sort -u || true)
if [ "$status" -ne 0 ] && [ ${#unformatted[@]} -eq 0 ]; then
  echo "check-format: $clang_format failed:" >&2
  echo "$report" >&2
  exit 2
fi
if [ ${#unformatted[@]} -gt 0 ]; then
  echo "check-format: clang-format would change these files (fix: bash scripts/check-format.sh --fix):" >&2
  printf '  %s\n' "${unformatted[@]}" >&2
  exit 1
fi
echo "check-format: ${#files[@]} files formatted"
