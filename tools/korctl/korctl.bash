# bash completion for korctl: subcommands and options as korctl's own --help lists them
# (so new subcommands complete without a change here), and printer names where a
# PRINTER is asked for, from `korctl printers --json` (given a second at most).

_korctl_help() {
    korctl "$@" --help 2>/dev/null
}

_korctl_subcommands() {
    _korctl_help "$@" | awk '/^Subcommands:/ { s = 1; next } s && /^  [a-z]/ { print $1 } s && /^$/ { s = 0 }'
}

_korctl_options() {
    _korctl_help "$@" | grep -o -- '--[a-z][a-z-]*' | sort -u
}

_korctl_printers() {
    timeout 1 korctl printers --json 2>/dev/null |
        sed -n 's/^ *"port_name": "\(.*\)",\{0,1\}$/\1/p'
}

_korctl() {
    local cur prev words cword
    _init_completion || return

    # The subcommand path so far: words that name a subcommand of the one before.
    local path=() i word
    for ((i = 1; i < cword; i++)); do
        word=${words[i]}
        [[ $word == -* ]] && continue
        if _korctl_subcommands "${path[@]}" | grep -qx -- "$word"; then
            path+=("$word")
        fi
    done

    case $prev in
    --type)
        if [[ ${path[0]} == reg ]]; then
            COMPREPLY=($(compgen -W "sz expand_sz multi_sz dword qword binary" -- "$cur"))
        fi
        return
        ;;
    --data | --mask | --count | --timeout | --host | --hex | --text | -o | --columns)
        return
        ;;
    esac

    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "$(_korctl_options "${path[@]}")" -- "$cur"))
        return
    fi
    local subcommands
    subcommands=$(_korctl_subcommands "${path[@]}")
    if [[ -n $subcommands ]]; then
        COMPREPLY=($(compgen -W "$subcommands" -- "$cur"))
        return
    fi
    case "${path[*]}" in
    status | "netinfo get" | "netinfo set" | "alerts watch")
        COMPREPLY=($(compgen -W "$(_korctl_printers)" -- "$cur"))
        ;;
    "reg import" | "reg export")
        _filedir
        ;;
    esac
}
complete -F _korctl korctl
