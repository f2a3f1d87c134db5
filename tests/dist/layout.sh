# Helpers of the packaging tests, sourced by them: a scratch folder of the test's own, removed
# when the test ends, the layout of an install, and the count of failed checks.
scratch=$(mktemp -d "${TMPDIR:-/tmp}/upormiva-dist.XXXXXX")
trap 'rm -rf "$scratch"' EXIT

# The files an install puts under its prefix, one a line: the programs with their man pages and
# completions, the desktop entry, the metainfo, the icons and the package's documents, the
# guides of docs/ among them ($here: the folder of the sourcing test).
# installed_files APP_ID "PROGRAM..." "RENDERED_SIZE..."
installed_files()
{
    local app_id=$1 program size programs sizes
    read -ra programs <<<"$2"
    read -ra sizes <<<"$3"
    for program in "${programs[@]}"; do
        echo "bin/$program"
        echo "share/man/man1/$program.1.gz"
        echo "share/bash-completion/completions/$program"
    done
    echo "share/applications/$app_id.desktop"
    echo "share/metainfo/$app_id.metainfo.xml"
    echo "share/icons/hicolor/scalable/apps/$app_id.svg"
    for size in 16 32 "${sizes[@]}"; do
        echo "share/icons/hicolor/${size}x${size}/apps/$app_id.png"
    done
    echo "share/doc/upormiva/copyright"
    echo "share/doc/upormiva/changelog.gz"
    local doc
    for doc in "$here"/../../docs/*; do
        echo "share/doc/upormiva/${doc##*/}"
    done
}

failures=0
fail()
{
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

# Ends the test with the count of failures (0: passed).
finish()
{
    if ((failures > 0)); then
        echo "$failures check(s) failed" >&2
        exit 1
    fi
    echo "all checks passed"
}
