# Bash completion for mp4tag: commands, each command's options, field names after --remove,
# table names after --genre and --mood, and files elsewhere.

_mp4tag() {
    local cur prev words cword
    _init_completion -n = 2>/dev/null || {
        COMPREPLY=()
        cur=${COMP_WORDS[COMP_CWORD]}
        prev=${COMP_WORDS[COMP_CWORD - 1]}
        words=("${COMP_WORDS[@]}")
        cword=$COMP_CWORD
    }

    local commands="show set cover chapters copy strip rename genres moods help"
    local command="" i
    for ((i = 1; i < cword; i++)); do
        case ${words[i]} in
        --plugin) ((i++)) ;;
        -*) ;;
        *)
            command=${words[i]}
            break
            ;;
        esac
    done

    local fields="title artist album album-artist composer year genre mood track track-total disc
        disc-total tempo rating lyrics description cover comment grouping copyright compilation
        sort-title sort-artist sort-album sort-album-artist sort-composer encoder narrator publisher
        work movement movement-number movement-total show-movement media-kind show season episode
        episode-id network long-description podcast podcast-url category keywords hd gapless
        advisory purchase-date"
    case $prev in
    --plugin)
        COMPREPLY=($(compgen -f -- "$cur"))
        return
        ;;
    --remove)
        COMPREPLY=($(compgen -W "$fields" -- "$cur"))
        return
        ;;
    --only | --except | --keep)
        # Several names separated by commas: complete the one after the last comma.
        local head=${cur%,*} last=${cur##*,}
        [[ $head == "$cur" ]] && head="" || head+=","
        COMPREPLY=($(compgen -P "$head" -W "$fields" -- "$last"))
        return
        ;;
    --genre | --mood)
        local table=genres
        [[ $prev == --mood ]] && table=moods
        local IFS=$'\n'
        COMPREPLY=($(compgen -W "$("${words[0]}" "$table" 2>/dev/null)" -- "$cur"))
        return
        ;;
    --form)
        COMPREPLY=($(compgen -W "both nero quicktime" -- "$cur"))
        return
        ;;
    --compilation | --show-movement | --podcast | --hd | --gapless)
        COMPREPLY=($(compgen -W "yes no" -- "$cur"))
        return
        ;;
    --media-kind)
        COMPREPLY=($(compgen -W "music audiobook music-video movie tv-show booklet ringtone podcast" -- "$cur"))
        return
        ;;
    --advisory)
        COMPREPLY=($(compgen -W "clean explicit none" -- "$cur"))
        return
        ;;
    --title | --artist | --album | --album-artist | --composer | --year | --track | --tempo | \
        --rating | --lyrics | --description | --track-total | --disc | --disc-total | --comment | \
        --grouping | --copyright | --sort-title | --sort-artist | --sort-album | \
        --sort-album-artist | --sort-composer | --encoder | --item | --freeform | \
        --remove-cover | --index | --jobs | -j | --narrator | --publisher | --work | --movement | \
        --movement-number | --movement-total | --show | --season | --episode | --episode-id | \
        --network | --long-description | --podcast-url | --category | --keywords | --purchase-date | \
        --replace | --from-name | --to)
        return
        ;;
    --cover | --add-cover | --private-a | --private-b | --private-c | --lyrics-file | --description-file | \
        --from-json)
        COMPREPLY=($(compgen -f -- "$cur"))
        return
        ;;
    esac

    if [[ -z $command ]]; then
        COMPREPLY=($(compgen -W "$commands --plugin --help --version" -- "$cur"))
        return
    fi

    local options
    case $command in
    show) options="--json --binary --jobs --recursive --quiet --help" ;;
    set)
        options="--title --artist --album --album-artist --composer --year --genre --mood
            --track --track-total --disc --disc-total --tempo --rating --lyrics --description
            --lyrics-file --description-file --cover --add-cover --remove-cover --private-a
            --private-b --private-c --comment --grouping --copyright --compilation --sort-title
            --sort-artist --sort-album --sort-album-artist --sort-composer --encoder --narrator
            --publisher --work --movement --movement-number --movement-total --show-movement
            --media-kind --show --season --episode --episode-id --network --long-description
            --podcast --podcast-url --category --keywords --hd --gapless --advisory --purchase-date
            --item --freeform --remove --replace --from-name --number-tracks --number-discs
            --from-json --dry-run --no-sync --recursive --quiet --help"
        ;;
    cover) options="--index --recursive --quiet --help" ;;
    chapters)
        options="--json --set --from-json --remove --form --dry-run --no-sync --recursive --quiet
            --help"
        ;;
    copy) options="--only --except --dry-run --no-sync --recursive --quiet --help" ;;
    strip) options="--keep --dry-run --no-sync --recursive --quiet --help" ;;
    rename) options="--to --dry-run --recursive --quiet --help" ;;
    help)
        COMPREPLY=($(compgen -W "show set cover chapters copy strip rename genres moods" -- "$cur"))
        return
        ;;
    *) options="--help" ;;
    esac
    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "$options" -- "$cur"))
        return
    fi
    case $command in
    genres | moods) ;;
    *) COMPREPLY=($(compgen -f -- "$cur")) ;;
    esac
}

complete -o filenames -o bashdefault -F _mp4tag mp4tag
