#!/usr/bin/env bash
# The bash completion loads without error, and offers the options before
# the first operand, playlists for the first operand, waves for the output
# and -o's operands, cue sheets after -c and indexes after --index.
set -euo pipefail
script=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
touch a.wav b.WAV list.txt radio.m3u8 notes.md book.cue rows.csv rows.JSONL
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
check '-- --cd --chapters --cue-sheet --fill-gaps --help --index --keep-metadata --markers --output --quiet --strict --sync --version ' \
  tandrel --
check '--keep-metadata ' tandrel --k
check '--index ' tandrel --in
check '--fill-gaps ' tandrel -m --f
check '--sync ' tandrel --sy
check 'folder list.txt radio.m3u8 ' tandrel ''
check 'a.wav b.WAV folder ' tandrel list.txt ''
check 'a.wav b.WAV folder ' tandrel -o ''
check 'a.wav b.WAV folder ' tandrel -o out.wav ''
check 'a.wav b.WAV folder ' tandrel -m --output=out.wav a.wav ''
check 'book.cue folder ' tandrel -c ''
check 'folder list.txt radio.m3u8 ' tandrel -c book.cue -m ''
check 'folder rows.JSONL rows.csv ' tandrel --index ''
check 'folder list.txt radio.m3u8 ' tandrel --index rows.csv ''
check 'a.wav b.WAV folder ' tandrel --index rows.csv list.txt ''
check 'a.wav b.WAV folder ' tandrel --index rows.csv -c book.cue -o out.wav a.wav ''
check 'folder list.txt ' tandrel --chapters ''
check 'folder list.txt radio.m3u8 ' tandrel --chapters book.json ''
# After the first operand nothing is an option: nothing to offer (' ').
check ' ' tandrel list.txt --
check ' ' tandrel -o out.wav a.wav --m
echo "completion: every case completes as expected"
