#!/usr/bin/env bash
# Loads quelmarv-cli's bash completion as bash-completion does and checks what TAB offers:
#   bash_completion_test.sh COMPLETION_FILE
set -uo pipefail
helpers=/usr/share/bash-completion/bash_completion
[ -r "$helpers" ] || { echo "no $helpers: install bash-completion (scripts/setup does)"; exit 1; }
# shellcheck source=/dev/null
source "$helpers"
# shellcheck source=/dev/null
source "$1"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
mkdir downloads docs
touch ids.txt dump.txt code.jpg

failures=0

# offered LINE: what TAB offers at the end of LINE (a trailing space starts a new word), sorted,
# one line. Words are split as bash splits them for completion, "=" standing apart.
offered() {
  local line=$1
  local split_line=${line//=/ = }
  read -ra COMP_WORDS <<<"$split_line"
  [[ $line == *" " ]] && COMP_WORDS+=("")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMP_LINE=$line
  COMP_POINT=${#line}
  COMPREPLY=()
  _quelmarv_cli quelmarv-cli "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
  printf '%s\n' "${COMPREPLY[@]}" | sort | tr '\n' ' ' | sed 's/ $//'
}

# expect LINE WANTED: TAB at the end of LINE offers exactly WANTED (sorted, space-separated).
expect() {
  local got
  got=$(offered "$1")
  if [ "$got" != "$2" ]; then
    echo "FAIL '$1': offered '$got', wanted '$2'"
    failures=$((failures + 1))
  fi
}

# expect_options LINE PRESENT ABSENT: TAB offers every word of PRESENT and none of ABSENT.
expect_options() {
  local got word
  got=" $(offered "$1") "
  for word in $2; do
    [[ $got == *" $word "* ]] && continue
    echo "FAIL '$1': no $word in '$got'"
    failures=$((failures + 1))
  done
  for word in $3; do
    [[ $got != *" $word "* ]] && continue
    echo "FAIL '$1': $word in '$got'"
    failures=$((failures + 1))
  done
}

# The command words, also after the run's options and their values.
expect "quelmarv-cli " "get help ls tree"
expect "quelmarv-cli --site http://h t" "tree"
expect "quelmarv-cli --json --timeout 5 g" "get"
expect "quelmarv-cli help " "get ls tree"
expect "quelmarv-cli help get " ""

# Options: the run's anywhere, a command's own only after it.
expect_options "quelmarv-cli --" "--site --json --timeout --limit-rate --aria2-dir --version" \
  "--jobs --from --connections"
expect_options "quelmarv-cli tree --" "--jobs --depth --json --site" "--from --folder --save"
expect_options "quelmarv-cli get --" \
  "--captcha --retries --from --tree --aria2 --save --connections --json --limit-rate" "--folder"
expect_options "quelmarv-cli ls --" "--folder --aria2-rpc" "--jobs --captcha"

# Option values: numbers in range, file names, folders, and nothing for free text.
expect "quelmarv-cli tree --jobs 1" "1 10 11 12 13 14 15 16"
expect "quelmarv-cli get --depth 3" "3 30 31 32"
expect "quelmarv-cli get --save --connections 1" "1 10 11 12 13 14 15 16"
expect "quelmarv-cli --limit-rate " ""
expect "quelmarv-cli --limit-rate 500k g" "get"
expect "quelmarv-cli get --from i" "ids.txt"
expect "quelmarv-cli get --from=i" "ids.txt"
expect "quelmarv-cli get --captcha c" "code.jpg"
expect "quelmarv-cli get --save d" "docs downloads"
expect "quelmarv-cli --aria2-dir do" "docs downloads"
expect "quelmarv-cli get --save --ar" "--aria2 --aria2-dir --aria2-rpc --aria2-secret"
expect "quelmarv-cli get --tree " ""
expect "quelmarv-cli --site " ""
expect "quelmarv-cli ls http://h/u/demo " ""

if [ "$failures" -ne 0 ]; then
  echo "$failures completion checks failed"
  exit 1
fi
echo "quelmarv-cli's completion offers what each position takes"
