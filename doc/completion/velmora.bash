# bash completion for velmora, velmora-fetch and velmora-check
# (installed once per program into bash-completion's completions folder).

_velmora_files() {  # task files: *.txt and folders, never the reports (*.md)
  local cur=$1
  if declare -F _filedir >/dev/null; then
    _filedir txt
  else
    local IFS=$'\n'
    COMPREPLY=($(compgen -d -- "$cur") $(compgen -f -X '!*.txt' -- "$cur"))
  fi
}

_velmora() {
  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}
  COMPREPLY=()
  case $prev in
    -cost|--cost|-time|--time) return 0 ;;  # a number
    -docs|--docs)  # a document or a folder of them
      if declare -F _filedir >/dev/null; then
        _filedir
      else
        local IFS=$'\n'
        COMPREPLY=($(compgen -f -- "$cur"))
      fi
      return 0 ;;
    -models|--models) return 0 ;;           # a filter word
  esac
  if [[ $cur == -* ]]; then
    COMPREPLY=($(compgen -W '-cost -time -docs -noweb -resume -report -pdf -doctor -models -version -h -help' -- "$cur"))
    return 0
  fi
  _velmora_files "$cur"
}

_velmora_fetch() {
  local cur=${COMP_WORDS[COMP_CWORD]}
  COMPREPLY=()
  [[ $cur == -* ]] && COMPREPLY=($(compgen -W '-version -h -help' -- "$cur"))
  return 0  # addresses: nothing to complete
}

_velmora_check() {
  local cur=${COMP_WORDS[COMP_CWORD]}
  COMPREPLY=()
  [[ $cur == -* ]] && COMPREPLY=($(compgen -W '-offline -version -h -help' -- "$cur"))
  return 0  # the input comes on standard input
}

complete -o filenames -F _velmora velmora
complete -F _velmora_fetch velmora-fetch
complete -F _velmora_check velmora-check
