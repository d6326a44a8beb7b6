#!/bin/sh
# wavspeed.bat: converts one prompt at a new speed with the converter that
# ships beside this file.
#   $1 the prompt, $2 the target file, $3 "-speed:<percent>", $4 "-tsm:<library>"
# Ends when the conversion has ended; the caller looks only for the target file.
# The folder comes from our own path without starting a program: this runs once per prompt.
case $0 in */*) here=${0%/*} ;; *) here=. ;; esac
exec "$here/sonvert" "$1" "$2" "$3" "$4"
