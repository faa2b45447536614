/*
 * Builds the bash script as one string: fixed shell text with generated word lists set between its
 * pieces. completed_fields walks the settings fields and feeds both the names offered after set
 * and the case branches holding their values, so the two come from one list. No state is kept
 * between calls. In the finished script, _tm84d_cli looks up options and values at completion time
 * through the two generated functions that stand before it.
 */
#include "cli/completion.h"

#include <algorithm>

#include "cli/options.h"
#include "settings/fields.h"

namespace tm84d::cli {
namespace {

// A word the shell takes as it is, so that the completion never has to quote.
bool plain_word(std::string_view word) {
  // all_of is true for an empty range, so the empty word needs its own test.
  return !word.empty() && std::all_of(word.begin(), word.end(), [](char c) {
    // A byte outside ASCII fails these ranges, so a word with an accented letter is left out, as
    // is one with a space or a quote.
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("._%+-").find(c) != std::string_view::npos;
  });
}

std::vector<std::string> plain_values(const Field& field) {
  std::vector<std::string> values;
  const auto add = [&values](std::string_view word) {
    // The text of a value and one of its aliases may be the same word; it is offered once, at its
    // first place.
    if (plain_word(word) && std::find(values.begin(), values.end(), word) == values.end()) values.emplace_back(word);
  };
  // The index i ties texts to value_aliases, so both need an entry for each value below count().
  for (std::size_t i = 0; i < field.count(); ++i) {
    add(field.texts[i]);
    for (const std::string_view alias : field.value_aliases[i]) add(alias);
  }
  return values;
}

// The field under its name and its plain aliases.
void add_field(std::vector<CompletedField>& out, const std::string& prefix, const Field& field) {
  const std::vector<std::string> values = plain_values(field);
  out.push_back({prefix + std::string(field.name), values});
  for (const std::string_view alias : field.aliases) {
    if (plain_word(alias)) out.push_back({prefix + std::string(alias), values});
  }
}

std::string joined(const std::vector<std::string>& words) {
  std::string text;
  for (const std::string& w : words) text.append(text.empty() ? "" : " ").append(w);
  return text;
}

std::string joined(const std::vector<std::string_view>& words) {
  // The conversion goes through the iterator constructor, as a string_view does not turn into a
  // std::string implicitly.
  return joined(std::vector<std::string>(words.begin(), words.end()));
}

// "a|b|c", the words as one pattern of a shell "case".
std::string alternatives(const std::vector<std::string_view>& words) {
  // The list must not be empty: the script's case branches would then have no pattern before their
  // closing parenthesis.
  std::string text;
  for (const std::string_view w : words) text.append(text.empty() ? "" : "|").append(w);
  return text;
}

// One "case" branch per command, giving its options.
std::string option_cases() {
  std::string text;
  for (const std::string_view command : command_names()) {
    // The words land inside double quotes in the script, so none may hold a quote, a dollar sign
    // or a backtick.
    text.append("    ").append(command).append(") echo \"").append(joined(command_option_names(command))).append("\" ;;\n");
  }
  return text;
}

// One "case" branch per name of `set`, giving its values.
std::string value_cases() {
  std::string text;
  for (const CompletedField& f : completed_fields()) {
    // A name without values gets no branch: _tm84d_cli_values then prints nothing and no value is
    // offered.
    if (!f.values.empty()) text.append("    ").append(f.name).append(") echo \"").append(joined(f.values)).append("\" ;;\n");
  }
  return text;
}

// "1 2 3 4 5", the keys as `press` takes them.
std::string key_numbers() {
  std::vector<std::string> numbers;
  // Keys count from 1 here, while key_field_name takes them from 0.
  for (int k = 1; k <= key_count; ++k) numbers.push_back(std::to_string(k));
  return joined(numbers);
}

std::string field_names() {
  std::vector<std::string> names;
  // The '=' is part of the offered word; with nospace the cursor stays right behind it, ready for
  // the value.
  for (const CompletedField& f : completed_fields()) names.push_back(f.name + "=");
  return joined(names);
}

}  // namespace

std::vector<CompletedField> completed_fields() {
  std::vector<CompletedField> out;
  for (int k = 0; k < key_count; ++k) {
    // An empty field name leaves just the key's part: k = 0 gives "key1.", to which add_field
    // appends a name such as "otype".
    const std::string prefix = key_field_name(k, "");
    for (const Field& field : record_fields()) {
      if (field.per_key) add_field(out, prefix, field);
    }
    for (const CaptionName& caption : caption_names) out.push_back({key_field_name(k, caption.name), {}});
    for (const CaptionName& caption : caption_names) out.push_back({key_field_name(k, caption.alias), {}});
  }
  for (const Field& field : record_fields()) {
    if (!field.per_key) add_field(out, "", field);
  }
  return out;
}

std::string bash_completion() {
  const std::string value_options = alternatives(value_option_names());
  std::string script = "# bash completion for tm84d-cli; made from the tool's own tables when it is built.\n";
  script += "_tm84d_cli_options() {\n  case \"$1\" in\n";
  script += option_cases();
  script += "  esac\n}\n\n_tm84d_cli_values() {\n  case \"$1\" in\n";
  script += value_cases();
  script += "  esac\n}\n\n";
  // The raw string needs the sh delimiter because the shell text itself contains a parenthesis
  // followed by a quote, which would end a plain one.
  script += R"sh(_tm84d_cli() {
  # The words as typed, '=' kept inside its word whatever COMP_WORDBREAKS says.
  local line="${COMP_LINE:0:COMP_POINT}" words cur command= i
  read -ra words <<< "$line"
  if [[ -z $line || $line =~ [[:space:]]$ ]]; then cur=; else cur="${words[-1]}"; unset 'words[-1]'; fi
  for ((i = 1; i < ${#words[@]}; i++)); do
    case "${words[i]}" in
      )sh";
  // These options take the next word as their value, so the loop skips it: with the option at i =
  // 1 and its value at 2, the search for the command goes on at 3.
  script += value_options;
  script += R"sh() ((i++)) ;;
      -*) ;;
      *) command="${words[i]}"; break ;;
    esac
  done
  # What the shell replaces is only the part after the last '=' when '=' breaks words.
  local head=
  if [[ $cur == *=* && $COMP_WORDBREAKS == *=* ]]; then head="${cur%=*}="; fi
  local prev=
  ((${#words[@]} > 0)) && prev="${words[${#words[@]} - 1]}"
  case "$prev" in
    --flash) compopt -o filenames 2>/dev/null
      COMPREPLY=($(compgen -f -X '!*.qoru' -- "$cur") $(compgen -d -- "$cur")); return ;;
    --apply) compopt -o filenames 2>/dev/null
      COMPREPLY=($(compgen -f -X '!*.cfg' -- "$cur") $(compgen -d -- "$cur")); return ;;
    --log) compopt -o filenames 2>/dev/null; COMPREPLY=($(compgen -f -- "$cur")); return ;;
    )sh";
  // Bash takes the first branch that matches, so this one must follow --flash, --apply and --log,
  // which offer files; the other options with a value offer nothing.
  script += value_options;
  script += R"sh() return ;;
  esac
  if [[ -z $command ]]; then
    COMPREPLY=($(compgen -W "--help --version )sh";
  script += joined(command_names());
  script += R"sh(" -- "$cur"))
    return
  fi
  if [[ $cur == -* ]]; then
    [[ $cur == *=* ]] && return
    COMPREPLY=($(compgen -W "$(_tm84d_cli_options "$command")" -- "$cur"))
    return
  fi
  case "$command" in
    set)
      if [[ $cur == *=* ]]; then
        local name="${cur%%=*}"
        COMPREPLY=($(compgen -P "${name}=" -W "$(_tm84d_cli_values "$name")" -- "${cur#*=}"))
        COMPREPLY=("${COMPREPLY[@]#"$head"}")
      else
        compopt -o nospace 2>/dev/null
        COMPREPLY=($(compgen -W ")sh";
  // Used while no '=' is typed yet. After that the branch above works: for brg=5 it builds replies
  // that start with brg=, then strips head from them if '=' breaks words.
  script += field_names();
  script += R"sh(" -- "$cur"))
      fi ;;
    press) COMPREPLY=($(compgen -W ")sh";
  script += key_numbers();
  script += R"sh(" -- "$cur")) ;;
    inspect|flash|verify) compopt -o filenames 2>/dev/null
      COMPREPLY=($(compgen -f -X '!*.qoru' -- "$cur") $(compgen -d -- "$cur")) ;;
    decode|apply|save) compopt -o filenames 2>/dev/null
      COMPREPLY=($(compgen -f -X '!*.cfg' -- "$cur") $(compgen -d -- "$cur")) ;;
  esac
}
complete -F _tm84d_cli tm84d-cli
)sh";
  return script;
}

}  // namespace tm84d::cli
