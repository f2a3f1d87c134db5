#!/usr/bin/env bash
# The bash completion against the real program: commands, options, files after --sites, and
# the names of the sites that "upormiva list" reads from the list named on the line or from
# the usual one.
# completion_test.sh COMPLETION_FILE PROGRAM
set -euo pipefail
completion=$1 program=$2
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/layout.sh"

site()
{
    printf '[Site%d]\r\nName=%s\r\nServer=ftp.example\r\nPath=/\r\n\r\n' "$1" "$2"
}
list=$scratch/albums.ini
{ site 1 "Family album"; site 2 Holiday; site 3 "Fun & games"; site 4 'Back\slash'; } >"$list"
mkdir -p "$scratch/config/upormiva"
site 1 "Usual site" >"$scratch/config/upormiva/upormiva.ini"
export HOME=$scratch XDG_CONFIG_HOME=$scratch/config

source "$completion"

# expect "WORD|WORD..." WORDS...: the completions of the last word of the line WORDS.
expect()
{
    local wanted=$1 got
    shift
    COMP_WORDS=("$program" "$@")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMPREPLY=()
    # An interactive shell runs completions without -e.
    set +e
    _upormiva
    set -e
    got=$(IFS='|'; echo "${COMPREPLY[*]}")
    [[ $got == "$wanted" ]] || fail "upormiva $* -> '$got', not '$wanted'"
}

expect "add|edit|help|import|list|remove|rollback|status|trust|update|verify" ""
expect "update" u
expect "trust" t
expect "--sites|--help|--version" --
expect "--always|--all" update --a
expect "--keep-going" update --k
expect "--dry-run" update --d
expect "--log-file" status --l
expect "$list" update --all --log-file "$scratch/alb"
expect "update" help u
expect "" help update ""
expect "--json" status --j
expect "--json|--sites|--help" list --
expect "" list ""
expect "Family\ album|Holiday|Fun\ \&\ games|"'Back\\slash' --sites "$list" update ""
expect 'Back\\slash' --sites "$list" update B
expect "Family\ album|Fun\ \&\ games" --sites "$list" update F
expect "Family album|Fun & games" --sites "$list" update '"F'
expect "Holiday" --sites "$list" update "Family album" H
expect "Holiday" --sites = "$list" verify H
expect "Holiday" --sites "~/albums.ini" verify H
expect "" --sites "$list" verify Holiday ""
expect "Family\ album|Fun\ \&\ games" --sites "$list" trust F
expect "" --sites "$list" trust Holiday ""
expect "--fingerprint|--|--sites|--help" trust --
expect "Holiday" --sites "$list" edit H
expect "Holiday" --sites "$list" remove H
expect "rollback" ro
expect "rollback" help ro
expect "Holiday" --sites "$list" rollback H
expect "" --sites "$list" rollback Holiday ""
expect "--|--sites|--help" rollback --
expect "" --sites "$list" add Holiday ""
expect "--server" add New --se
expect "--password-stdin" --sites "$list" edit Holiday --pas
expect "sftp" edit Holiday --protocol s
expect "explicit-if-available|explicit" edit Holiday --encryption e
expect "$list" import "$scratch/alb"
expect "" --sites "$list" update --all ""
expect "Family\ album|Fun\ \&\ games" --sites "$list" status --quiet F
expect "" --sites "$list" status --all ""
expect "Holiday" update --sites "$list" -- H
expect "Usual\ site" update ""
expect "" --sites "$scratch/missing.ini" update ""
expect "$list" --sites "$scratch/alb"
expect "$list" --sites = "$scratch/alb"

finish
