#!/bin/sh
# wavspeed.bat: converts one prompt at a new speed with the converter that
# ships beside this file.
#   $1 the prompt, $2 the target file, $3 "-speed:<percent>", $4 "-tsm:<library>"
# Ends when the conversion has ended; the caller looks only for the target file.
here=$(dirname "$0")
exec "$here/sonvert" "$1" "$2" "$3" "$4"
