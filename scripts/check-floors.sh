#!/usr/bin/env bash
# Fails when a folder uses a folder listed after it in the root CMakeLists.txt's folder order, by a
# target it links or by a header it includes, so that the dependencies keep pointing one way.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"

read -r -a floors < <(sed -nE 's/^foreach\(dir ([a-z_ ]+)\)$/\1/p' CMakeLists.txt)
if ((${#floors[@]} == 0)); then
  echo "check-floors: no folder order found in CMakeLists.txt" >&2
  exit 1
fi
declare -A floor_of_folder floor_of_target folder_of_target
for i in "${!floors[@]}"; do floor_of_folder[${floors[$i]}]=$i; done

cmake_files() { # folder
  find "$1" -name CMakeLists.txt -o -name '*.cmake'
}

for folder in "${floors[@]}"; do
  while read -r target; do
    floor_of_target[$target]=${floor_of_folder[$folder]}
    folder_of_target[$target]=$folder
  done < <(cmake_files "$folder" | xargs sed -nE 's/^\s*add_(library|executable|custom_target)\(([A-Za-z0-9_-]+).*/\2/p')
done

# The words inside every target_link_libraries(...) and add_dependencies(...) of a file, comments
# left out.
linked_words() { # file
  sed -E 's/#.*//' "$1" | awk '
    /(target_link_libraries|add_dependencies)\(/ { inside = 1; sub(/.*(target_link_libraries|add_dependencies)\(/, "") }
    inside { line = $0; if (index(line, ")")) { sub(/\).*/, "", line); inside = 0 } print line }' |
    tr -s ' \t' '\n' | sed '/^$/d'
}

status=0
for folder in "${floors[@]}"; do
  own=${floor_of_folder[$folder]}
  while read -r file; do
    while read -r word; do
      [[ -n ${floor_of_target[$word]+set} ]] || continue
      if ((floor_of_target[$word] > own)); then
        echo "$file: $folder links $word from ${folder_of_target[$word]}, a folder above it"
        status=1
      fi
    done < <(linked_words "$file")
  done < <(cmake_files "$folder")

  while IFS=: read -r file line used; do
    [[ -n ${floor_of_folder[$used]+set} ]] || continue
    if ((floor_of_folder[$used] > own)); then
      echo "$file:$line: $folder includes from $used, a folder above it"
      status=1
    fi
  done < <(find "$folder" -type f \( -name '*.cpp' -o -name '*.h' -o -name '*.c' -o -name '*.hpp' \) -print0 |
    xargs -0 grep -nE '^\s*#\s*include\s*["<][a-z_]+/' |
    sed -E 's/^([^:]+):([0-9]+):\s*#\s*include\s*["<]([a-z_]+)\/.*/\1:\2:\3/')
done
exit $status
