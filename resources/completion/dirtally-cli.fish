# fish completion for dirtally-cli: the commands, each command's options,
# folders for `list`, ZIP archives for `get-diz` and `set-diz`.

set -l commands list get-diz set-diz

function __dirtally_cli_archives
    set -l token (commandline -ct)
    for path in $token*
        if test -d $path
            echo $path/
        else if string match -qi -- '*.zip' $path
            echo $path
        end
    end
end

complete -c dirtally-cli -f
complete -c dirtally-cli -n "not __fish_seen_subcommand_from $commands" -s h -l help -d 'Show the options and exit'
complete -c dirtally-cli -n "not __fish_seen_subcommand_from $commands" -l version -d 'Show the version and exit'
complete -c dirtally-cli -n "not __fish_seen_subcommand_from $commands" -a list -d 'Write the list of a directory tree'
complete -c dirtally-cli -n "not __fish_seen_subcommand_from $commands" -a get-diz -d "Write an archive's FILE_ID.DIZ to standard output"
complete -c dirtally-cli -n "not __fish_seen_subcommand_from $commands" -a set-diz -d 'Write a description into archives'

complete -c dirtally-cli -n '__fish_seen_subcommand_from list' -a '(__fish_complete_directories)'
complete -c dirtally-cli -n '__fish_seen_subcommand_from list' -s h -l help -d 'Show the options and exit'
complete -c dirtally-cli -n '__fish_seen_subcommand_from list' -s o -l output -r -F -d 'Write the list to FILE'
complete -c dirtally-cli -n '__fish_seen_subcommand_from list' -l append -d 'Add to an existing list file'
complete -c dirtally-cli -n '__fish_seen_subcommand_from list' -l replace -d 'Start an existing list anew, keeping a backup'
complete -c dirtally-cli -n '__fish_seen_subcommand_from list' -l title -x -d 'Text before the date on the title line'
complete -c dirtally-cli -n '__fish_seen_subcommand_from list' -l no-subdirs -d 'List only DIR'
complete -c dirtally-cli -n '__fish_seen_subcommand_from list' -l long-names -d 'Long file name layout'
complete -c dirtally-cli -n '__fish_seen_subcommand_from list' -l multi-line -d 'Every line of a description'
complete -c dirtally-cli -n '__fish_seen_subcommand_from list' -l mp3-tags -d 'Name MP3 files by their tags'
complete -c dirtally-cli -n '__fish_seen_subcommand_from list' -l no-uppercase -d 'Names with an initial capital'
complete -c dirtally-cli -n '__fish_seen_subcommand_from list' -l format -x -a 'text html json' -d 'List format'
complete -c dirtally-cli -n '__fish_seen_subcommand_from list' -l utf8 -d 'Text list: descriptions in UTF-8'
complete -c dirtally-cli -n '__fish_seen_subcommand_from list' -l totals -d 'Text list: files and bytes per folder'
complete -c dirtally-cli -n '__fish_seen_subcommand_from list' -l exclude -x -d 'Leave out names matching GLOB'
complete -c dirtally-cli -n '__fish_seen_subcommand_from list' -l max-depth -x -d 'Go at most N folders below DIR'
complete -c dirtally-cli -n '__fish_seen_subcommand_from list' -l all-formats -d 'Descriptions of 7z, RAR, LHA, CAB, tar and ISO too'
complete -c dirtally-cli -n '__fish_seen_subcommand_from list' -l description-files -d 'Descriptions from DESCRIPT.ION and FILES.BBS'
complete -c dirtally-cli -n '__fish_seen_subcommand_from list' -s j -l jobs -x -d 'Threads reading descriptions'
complete -c dirtally-cli -n '__fish_seen_subcommand_from list' -l no-cache -d 'Read every description again'

complete -c dirtally-cli -n '__fish_seen_subcommand_from get-diz set-diz' -a '(__dirtally_cli_archives)'
complete -c dirtally-cli -n '__fish_seen_subcommand_from get-diz set-diz' -s h -l help -d 'Show the options and exit'
complete -c dirtally-cli -n '__fish_seen_subcommand_from set-diz' -l from -r -F -d 'File holding the description'
complete -c dirtally-cli -n '__fish_seen_subcommand_from set-diz' -l allow-empty -d 'Write an empty FILE_ID.DIZ'
