#!/usr/bin/env bash
# The bash completion loads without error, and offers the options, playlists
# for the first operand and waves for the output and -o's operands.
set -euo pipefail
script=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
touch a.wav b.WAV list.txt radio.m3u8 notes.md book.cue
mkdir folder

complete_line() {
  bash -c 'source "$1"; shift; COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); _tandrel; printf "%s\n" "${COMPREPLY[@]}" | sort | tr "\n" " "' \
    _ "$script" "$@"
}
check() {
  local expected=$1
  shift
  local got
  got=$(complete_line "$@")
  if [ "$got" != "$expected" ]; then
    echo "completing '$*': expected '$expected', got '$got'" >&2
    exit 1
  fi
}

bash -c 'source "$1" && complete -p tandrel' _ "$script" | grep -q -- '-F _tandrel tandrel'
check '--markers ' tandrel --m
check '--cue-sheet ' tandrel --cu
check '-- --cue-sheet --help --markers --output --quiet --strict --version ' tandrel --
check 'folder list.txt radio.m3u8 ' tandrel ''
check 'a.wav b.WAV folder ' tandrel list.txt ''
check 'a.wav b.WAV folder ' tandrel -o ''
check 'a.wav b.WAV folder ' tandrel -o out.wav ''
check 'a.wav b.WAV folder ' tandrel -m --output=out.wav a.wav ''
check 'book.cue folder ' tandrel -c ''
check 'folder list.txt radio.m3u8 ' tandrel -c book.cue -m ''
echo "completion: every case completes as expected"
