// Completion scripts. Each asks the program itself for candidates through the
// hidden `__complete` command, which prints one candidate a line and then
// ":<directive>" (4: do not fall back to file names).
#include <string>

#include "lib/base/text.h"
#include "lib/cli/command.h"

namespace lib::cli {

namespace {

// Makes the prefix for shell function names: "my-tool" gives "__my_tool". The bash test calls
// __cli_demo_complete by name, so a change here breaks it.
std::string FuncName(std::string_view program) {
  std::string out = "__";
  // isalnum is undefined for negative values, which a non-ASCII byte can be as a plain char, hence
  // the cast.
  for (char c : program) out += (std::isalnum(static_cast<unsigned char>(c)) ? c : '_');
  return out;
}

// The program name goes in last, so its text is not searched for @FN@; FuncName yields no '@', so
// the second pass leaves its result alone.
std::string Fill(std::string_view text, std::string_view program) {
  return lib::base::ReplaceAll(lib::base::ReplaceAll(text, "@FN@", FuncName(program)), "@PROG@",
                               program);
}

}  // namespace

// With "cli_demo project list --pa" and COMP_CWORD 3, the slice passes "project list" and $cur
// goes separately, even when empty. The directive is what follows the last colon: output ending in
// ":4" gives 4, which rules out the compgen fallback. The test strips the line starting "complete
// -F" with sed, so it must stay a single line.
std::string BashCompletion(std::string_view program) {
  return Fill(R"(# bash completion for @PROG@
@FN@_complete() {
    local cur="${COMP_WORDS[COMP_CWORD]}"
    local out directive line
    out=$("${COMP_WORDS[0]}" __complete "${COMP_WORDS[@]:1:COMP_CWORD-1}" "$cur" 2>/dev/null) || return
    directive="${out##*:}"
    COMPREPLY=()
    while IFS='' read -r line; do
        [[ -z "$line" || "$line" == :* ]] && continue
        [[ "$line" == "$cur"* ]] && COMPREPLY+=("$line")
    done <<< "$out"
    if [[ ${#COMPREPLY[@]} -eq 0 && $((directive & 4)) -eq 0 ]]; then
        while IFS='' read -r line; do COMPREPLY+=("$line"); done < <(compgen -f -- "$cur")
    fi
}
complete -F @FN@_complete @PROG@
)",
              program);
}

// compinit reads the #compdef tag from the first line, so nothing may come before it, not even a
// line break. Matching candidates against the typed word is left to compadd.
std::string ZshCompletion(std::string_view program) {
  return Fill(R"(#compdef @PROG@
# zsh completion for @PROG@
@FN@_complete() {
    local -a words_before candidates
    local out directive line
    words_before=("${(@)words[2,CURRENT-1]}")
    out=$("${words[1]}" __complete "${words_before[@]}" "${words[CURRENT]}" 2>/dev/null) || return
    directive="${${(f)out}[-1]#:}"
    for line in "${(@f)out}"; do
        [[ -z "$line" || "$line" == :* ]] && continue
        candidates+=("$line")
    done
    if (( ${#candidates} )); then
        compadd -- "${candidates[@]}"
    elif (( (directive & 4) == 0 )); then
        _files
    fi
}
# Autoloaded from fpath, this file is the body of _@PROG@ and runs at each
# completion: complete at once. Sourced, it only registers the function,
# with the completion system loaded first where no compinit has run yet
# (-i: insecure folders of fpath are left out, never asked about).
if [[ "${funcstack[1]}" == _@PROG@ ]]; then
    @FN@_complete "$@"
else
    if (( ! ${+functions[compdef]} )); then
        autoload -Uz compinit && compinit -i
    fi
    compdef @FN@_complete @PROG@
fi
)",
              program);
}

// The raw string needs its own delimiter because the bitand line contains )", which would end a
// plain one. Results are global so that the -a list can read them after the condition has run. If
// the program fails, the condition still holds with an empty list, so no files are offered.
std::string FishCompletion(std::string_view program) {
  // The candidates are gathered in the condition of the one completion entry:
  // where the program has none and leaves file names allowed (a flag or an
  // argument that takes a path), the condition fails and fish offers files.
  return Fill(R"fish(# fish completion for @PROG@
function @FN@_prepare
    set -g @FN@_results
    set -l args (commandline -opc)
    set -e args[1]
    set -l out (command @PROG@ __complete $args (commandline -ct) 2>/dev/null)
    or return 0
    set -l directive 0
    for line in $out
        if string match -q -- ':*' $line
            set directive (string sub -s 2 -- $line)
        else if test -n "$line"
            set -g -a @FN@_results $line
        end
    end
    test (count $@FN@_results) -gt 0; and return 0
    test (math "bitand($directive, 4)") -ne 0
end
complete -c @PROG@ -e
complete -c @PROG@ -n '@FN@_prepare' -f -a '$@FN@_results'
)fish",
              program);
}

// Each candidate serves as inserted text, list label and tooltip alike. Directive lines are
// skipped, not evaluated.
std::string PowerShellCompletion(std::string_view program) {
  return Fill(R"(# powershell completion for @PROG@
Register-ArgumentCompleter -Native -CommandName '@PROG@' -ScriptBlock {
    param($wordToComplete, $commandAst, $cursorPosition)
    $words = $commandAst.CommandElements | Select-Object -Skip 1 | ForEach-Object { "$_" }
    if ($wordToComplete -eq '') { $words += '' } elseif ($words.Count -gt 0) { $words[-1] = $wordToComplete }
    $out = & '@PROG@' __complete @words 2>$null
    foreach ($line in $out) {
        if ($line -like ':*' -or $line -eq '') { continue }
        [System.Management.Automation.CompletionResult]::new($line, $line, 'ParameterValue', $line)
    }
}
)",
              program);
}

}  // namespace lib::cli
