# bash completion for tandrel: options before the operands, playlists for
# the first operand, waves for the output and for -o's operands, cue sheets
# after -c, indexes after --index and chapter files after --chapters.
_tandrel() {
  local cur prev words cword
  if declare -F _init_completion >/dev/null 2>&1; then
    _init_completion || return
  else
    cur=${COMP_WORDS[COMP_CWORD]}
    prev=${COMP_WORDS[COMP_CWORD - 1]}
    words=("${COMP_WORDS[@]}")
    cword=$COMP_CWORD
  fi

  case $prev in
    -c | --cue-sheet)
      _tandrel_files '@(cue|CUE)'
      return
      ;;
    --index)
      _tandrel_files '@(csv|CSV|jsonl|JSONL)'
      return
      ;;
    --chapters)
      _tandrel_files '@(json|JSON|txt|TXT|ffmeta|FFMETA)'
      return
      ;;
    -o | --output)
      _tandrel_files '@(wav|WAV)'
      return
      ;;
  esac

  # With -o every operand is a wave; else the first is a playlist and the
  # second the output. Options come before the first operand.
  local word operands=0 output=0 ended=0 i
  for ((i = 1; i < cword; i++)); do
    word=${words[i]}
    if ((ended == 0 && operands == 0)) && [[ $word == -- ]]; then
      ended=1
    elif ((ended == 0 && operands == 0)) && [[ $word == -o || $word == --output || $word == -c ||
      $word == --cue-sheet || $word == --index || $word == --chapters ]]; then
      [[ $word == -o || $word == --output ]] && output=1
      ((i++))
    elif ((ended == 0 && operands == 0)) && [[ $word == --output=* || $word == -o?* ]]; then
      output=1
    elif ((ended == 0 && operands == 0)) && [[ $word == -?* ]]; then
      :
    else
      ((operands++))
    fi
  done

  if ((ended == 0 && operands == 0)) && [[ $cur == -* && $cur != - ]]; then
    local options='-o --output -m --markers -c --cue-sheet --index --chapters --keep-metadata --fill-gaps --cd -q --quiet --strict --sync -h --help -V --version --'
    COMPREPLY=($(compgen -W "$options" -- "$cur"))
    return
  fi
  if ((output == 1 || operands >= 1)); then
    _tandrel_files '@(wav|WAV)'
  else
    _tandrel_files '@(txt|TXT|m3u|M3U|m3u8|M3U8)'
  fi
}

# Files whose names match the extended pattern `*.$1`, and folders.
_tandrel_files() {
  local IFS=$'\n' pattern="*.$1"
  local -a found
  shopt -s extglob
  found=($(compgen -f -X "!$pattern" -- "$cur") $(compgen -d -- "$cur"))
  COMPREPLY=("${found[@]}")
  compopt -o filenames 2>/dev/null
}

complete -F _tandrel tandrel Tandrel.exe
