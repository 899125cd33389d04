#!/usr/bin/env bash
# vitrella-admin's manual page from its own usage text:
#   make-manpage.sh VITRELLA_ADMIN VERSION OUT.1.gz
set -euo pipefail
admin=$1 version=$2 out=$3
usage=$(QT_QPA_PLATFORM=offscreen "$admin" --help)
{
    echo ".TH VITRELLA-ADMIN 1 \"\" \"Vitrella $version\" \"User Commands\""
    echo ".SH NAME"
    echo "vitrella-admin \\- the command-line companion of Vitrella, an electronic product catalogue"
    echo ".SH SYNOPSIS"
    echo ".B vitrella-admin"
    echo ".I command"
    echo ".RI [ arguments ]"
    echo ".SH DESCRIPTION"
    echo "Runs every task of the supplier's windows of Vitrella from the command line, through the"
    echo "same functions, so that it can be scripted."
    echo ".SH COMMANDS"
    echo ".nf"
    # Backslashes are roff's escapes; a line starting with a dot or an apostrophe would be a request.
    printf '%s\n' "$usage" | tail -n +2 | sed -e 's/\\/\\e/g' -e "s/^\([.']\)/\\\\\&\1/"
    echo ".fi"
    echo ".SH ENVIRONMENT"
    echo "ISC_USER, ISC_PASSWORD: the login to a catalogue on a Firebird server."
    echo ".SH SEE ALSO"
    echo ".BR Vitrella (1)"
} | gzip -9n >"$out"
