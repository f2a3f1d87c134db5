#!/usr/bin/env bash
# cpack -G DEB from the build folder: the package holds the whole layout under /usr, owned by
# root, its Depends come from the libraries the programs link (dpkg-shlibdeps) plus what they
# load themselves, and lintian finds neither an error nor a warning.
# deb_test.sh BUILD_DIR APP_ID "PROGRAM..." "RENDERED_SIZE..."
set -euo pipefail
build=$1 app_id=$2 programs=$3 sizes=$4
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/layout.sh"

cpack -G DEB --config "$build/CPackConfig.cmake" -B "$scratch" >"$scratch/cpack.log" ||
    { cat "$scratch/cpack.log" >&2; exit 1; }
debs=("$scratch"/upormiva_*.deb)
[[ -f ${debs[0]} ]] || { cat "$scratch/cpack.log" >&2; fail "cpack made no upormiva_*.deb"; finish; }
deb=${debs[0]}

dpkg-deb --contents "$deb" | tee "$scratch/contents"
# Regular files and links, as paths under /usr, and who owns them.
awk '$1 !~ /^d/ { sub(/^\.\/usr\//, "", $6); print $6 }' "$scratch/contents" | sort >"$scratch/actual"
installed_files "$app_id" "$programs" "$sizes" | sort >"$scratch/expected"
diff -u "$scratch/expected" "$scratch/actual" || fail "the package's files differ from the layout"
awk '$2 != "root/root" { print }' "$scratch/contents" | grep . && fail "files not owned by root"

depends=$(dpkg-deb --field "$deb" Depends)
echo "Depends: $depends"
for library in libc6 libstdc++6 libqt6core6 libqt6widgets6 libqt6keychain1 libcurl4 libmspack0 libsecret-1-0 qt6-qpa-plugins; do
    [[ ", $depends," == *", $library "* || ", $depends," == *", $library,"* ]] || fail "Depends lacks $library"
done

# Root is warned about, nothing more; the tags it reports stay in the test's output.
lintian --fail-on error,warning --display-info "$deb" || fail "lintian reports errors or warnings"

finish
