#!/usr/bin/env bash
# Runs Pathmere for one node of a board that has several. The door reads its
# files from the current directory, so each node gets a folder of its own
# with the node's door information file and the shared data file linked in.
#
#   pathmere-node.sh NODE DORINFO_FILE DATA_FILE
#
# e.g. from the board's door menu:
#   pathmere-node.sh 2 /bbs/node2/DORINFO1.DEF /bbs/data/QNL_DAT.BBS
set -eu
if [ $# -ne 3 ]; then
  echo "usage: $0 NODE DORINFO_FILE DATA_FILE" >&2
  exit 2
fi
node=$1
case "$node" in *[!0-9]* | '') echo "$0: NODE must be a number" >&2; exit 2 ;; esac
base=${PATHMERE_NODES:-/var/lib/pathmere}
folder="$base/node$node"
mkdir -p "$folder"
ln -sf "$(realpath "$2")" "$folder/DORINFO1.DEF"
ln -sf "$(realpath "$3")" "$folder/QNL_DAT.BBS"
cd "$folder"
exec "${PATHMERE:-pathmere}"
