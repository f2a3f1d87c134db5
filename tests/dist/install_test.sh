#!/usr/bin/env bash
# cmake --install into a DESTDIR under a prefix of its own: every file of the layout lands under
# both and nowhere else, the desktop entry and the metainfo pass their validators, each man page
# renders without a warning, each icon picture has its size, and the installed program runs.
# install_test.sh BUILD_DIR APP_ID "PROGRAM..." "RENDERED_SIZE..."
set -euo pipefail
build=$1 app_id=$2 programs=$3 sizes=$4
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/layout.sh"

prefix=/opt/upormiva-test
root=$scratch/root
DESTDIR=$root cmake --install "$build" --prefix "$prefix" >"$scratch/install.log"

# Exactly the layout: nothing missing, nothing more.
installed_files "$app_id" "$programs" "$sizes" | sort >"$scratch/expected"
(cd "$root$prefix" && find . -type f -o -type l | sed 's|^\./||' | sort) >"$scratch/actual"
[[ $(find "$root" -mindepth 1 -maxdepth 1) == "$root/opt" ]] || fail "files outside the prefix: $(ls "$root")"
if ! diff -u "$scratch/expected" "$scratch/actual"; then
    fail "the installed files differ from the layout"
fi

# Each check: a label, then the command that must succeed and print nothing on standard error.
check()
{
    local label=$1
    shift
    if ! "$@" >"$scratch/out" 2>"$scratch/err" || [[ -s $scratch/err ]]; then
        fail "$label: $(cat "$scratch/out" "$scratch/err")"
    fi
}
share=$root$prefix/share
check "desktop-file-validate" desktop-file-validate "$share/applications/$app_id.desktop"
check "appstreamcli validate" appstreamcli validate --no-net "$share/metainfo/$app_id.metainfo.xml"
grep -qx "Icon=$app_id" "$share/applications/$app_id.desktop" || fail "the desktop entry names another icon"
grep -q "<launchable type=\"desktop-id\">$app_id.desktop</launchable>" "$share/metainfo/$app_id.metainfo.xml" ||
    fail "the metainfo launches another desktop entry"

read -ra program_list <<<"$programs"
for program in "${program_list[@]}"; do
    page=$share/man/man1/$program.1.gz
    check "man -l $program" env MANWIDTH=80 man --warnings -l "$page"
    for section in NAME SYNOPSIS DESCRIPTION OPTIONS "EXIT STATUS" ENVIRONMENT FILES EXAMPLES; do
        grep -qx "$section" "$scratch/out" || fail "the man page of $program has no $section section"
    done
    # FILES names every key a site's section may hold.
    for key in Name Server Port Passive User Password Path Protocol Encryption TlsPin HostKey Url Connections \
        HostConnections SafeReplace; do
        grep -qE "^ +$key( |$)" "$scratch/out" || fail "the man page of $program does not name the site key $key"
    done
    [[ $(grep -cx "EXIT STATUS" "$scratch/out") == 1 ]] || fail "the man page of $program has EXIT STATUS more than once"
    grep -q "^ *0 3 \* \* \* upormiva-cli update --all --keep-going --quiet$" "$scratch/out" ||
        fail "the man page of $program has no crontab line on one line"
    # The page tells the rule, not the site list of the machine that built it.
    grep -q "Site list in use" "$scratch/out" && fail "the man page of $program names this machine's site list"
    check "$program --version" "$root$prefix/bin/$program" --version
    [[ $(cat "$scratch/out") =~ ^upormiva(-cli)?\ [0-9] ]] || fail "$program --version printed $(cat "$scratch/out")"
done

# A PNG's width and height are the first two numbers of its header chunk.
png_size()
{
    local b
    read -ra b < <(od -An -tu1 -j16 -N8 "$1")
    echo "$(((b[0] << 24) | (b[1] << 16) | (b[2] << 8) | b[3]))x$(((b[4] << 24) | (b[5] << 16) | (b[6] << 8) | b[7]))"
}
for folder in "$share"/icons/hicolor/*x*; do
    size=${folder##*/}
    [[ $(png_size "$folder/apps/$app_id.png") == "$size" ]] || fail "the $size icon is $(png_size "$folder/apps/$app_id.png")"
done

finish
