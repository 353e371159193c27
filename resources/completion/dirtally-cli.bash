# bash completion for dirtally-cli                           -*- shell-script -*-
#
# Completes the commands, each command's options (leaving out those already
# given), directories for `list`, ZIP archives for `get-diz` and `set-diz`,
# and file names after -o/--output and --from; names with blanks stay whole.
# It needs nothing of the bash-completion package.

_dirtally_cli() {
    local cur=${COMP_WORDS[COMP_CWORD]}
    local prev=""
    ((COMP_CWORD > 0)) && prev=${COMP_WORDS[COMP_CWORD - 1]}
    COMPREPLY=()

    local command="" word i
    for ((i = 1; i < COMP_CWORD; i++)); do
        case ${COMP_WORDS[i]} in
            list | get-diz | set-diz)
                command=${COMP_WORDS[i]}
                break
                ;;
        esac
    done

    local options
    case $command in
        "")
            if [[ $cur == -* ]]; then
                mapfile -t COMPREPLY < <(compgen -W "-h --help --version" -- "$cur")
            else
                mapfile -t COMPREPLY < <(compgen -W "list get-diz set-diz" -- "$cur")
            fi
            return 0
            ;;
        list)
            case $prev in
                -o | --output)
                    compopt -o filenames 2>/dev/null
                    mapfile -t COMPREPLY < <(compgen -f -- "$cur")
                    return 0
                    ;;
                --title | --exclude | --max-depth | -j | --jobs)
                    return 0
                    ;;
                --format)
                    mapfile -t COMPREPLY < <(compgen -W "text html json" -- "$cur")
                    return 0
                    ;;
            esac
            options="-h --help -o --output --append --replace --title --no-subdirs
                     --long-names --multi-line --mp3-tags --no-uppercase
                     --format --utf8 --totals --exclude --max-depth
                     --all-formats --description-files -j --jobs --no-cache"
            ;;
        get-diz)
            options="-h --help"
            ;;
        set-diz)
            if [[ $prev == --from ]]; then
                compopt -o filenames 2>/dev/null
                mapfile -t COMPREPLY < <(compgen -f -- "$cur")
                return 0
            fi
            options="-h --help --from --allow-empty"
            ;;
    esac

    if [[ $cur == -* ]]; then
        local offered=() given
        for word in $options; do
            given=0
            # --exclude may be given again.
            [[ $word == --exclude ]] ||
                for ((i = 1; i < COMP_CWORD; i++)); do
                    [[ ${COMP_WORDS[i]} == "$word" ]] && given=1
                done
            ((given)) || offered+=("$word")
        done
        mapfile -t COMPREPLY < <(compgen -W "${offered[*]}" -- "$cur")
        return 0
    fi

    compopt -o filenames 2>/dev/null
    if [[ $command == list ]]; then
        mapfile -t COMPREPLY < <(compgen -d -- "$cur")
    else
        # Archives, and folders to reach them.
        mapfile -t COMPREPLY < <(
            compgen -d -- "$cur"
            compgen -f -X '!*.[Zz][Ii][Pp]' -- "$cur"
        )
    fi
    return 0
}
complete -F _dirtally_cli dirtally-cli
