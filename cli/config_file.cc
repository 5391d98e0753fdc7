/*
 * Turns the text of a settings file into CLI11 config items and refuses whatever it cannot place.
 * parse_config_text cuts the text into lines; its helpers consume the front of a string_view
 * passed by reference, so the caller sees what is left of the line. add_config_option installs
 * strict_config as the app's formatter, and when CLI11 calls from_config, the parsed entries are
 * checked against the app's own options before they are passed on. Refusals go through refuse,
 * which throws with the file's name and line.
 */
#include "config_file.h"

#include <cstdint>
#include <iterator>
#include <map>

namespace quendral::cli {

namespace {

[[noreturn]] void refuse(const std::string& name, int line, const std::string& what) {
  throw CLI::ConfigError(name + ":" + std::to_string(line) + ": " + what);
}

// A dot is not among these, so a header such as [gc.status] stops at the dot and is refused: a
// section can name a direct subcommand only.
bool bare_key_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_';
}

void skip_blanks(std::string_view& s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
}

// Whatever follows a value or a header: blanks and perhaps a comment.
bool only_comment_left(std::string_view s) {
  skip_blanks(s);
  return s.empty() || s.front() == '#';
}

std::string_view take_key(std::string_view& s) {
  std::size_t n = 0;
  while (n < s.size() && bare_key_char(s[n])) ++n;
  std::string_view key = s.substr(0, n);
  s.remove_prefix(n);
  return key;
}

// Writes a lead byte, then six bits a byte. For U+00E9, 0xE9 >> 6 is 3 and gives 0xC3, and the low
// bits 0x29 give 0xA9. Nothing is checked here: take_basic_string has already turned away
// surrogates and values above 0x10FFFF.
void append_utf8(std::string& out, std::uint32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// A "basic" string after its opening quote, escapes resolved; the reason it
// is malformed in *why.
std::string take_basic_string(std::string_view& s, std::string* why) {
  std::string out;
  while (!s.empty()) {
    char c = s.front();
    s.remove_prefix(1);
    if (c == '"') return out;
    // A raw control character ends the scan and is told like a missing quote. The cast keeps UTF-8
    // bytes, negative where char is signed, from counting as control characters.
    if (static_cast<unsigned char>(c) < 0x20 && c != '\t') break;
    if (c != '\\') {
      out += c;
      continue;
    }
    if (s.empty()) break;
    char e = s.front();
    s.remove_prefix(1);
    static const std::map<char, char> simple{{'b', '\b'}, {'t', '\t'}, {'n', '\n'}, {'f', '\f'},
                                             {'r', '\r'}, {'"', '"'},  {'\\', '\\'}};
    if (auto it = simple.find(e); it != simple.end()) {
      out += it->second;
      continue;
    }
    // Zero digits marks an unknown escape, which the check below refuses along with too few digits
    // or one that is not hexadecimal.
    std::size_t digits = e == 'u' ? 4 : e == 'U' ? 8 : 0;
    std::uint32_t code = 0;
    bool ok = digits > 0 && s.size() >= digits;
    for (std::size_t i = 0; ok && i < digits; ++i) {
      char h = s[i];
      int v = h >= '0' && h <= '9' ? h - '0' : h >= 'a' && h <= 'f' ? h - 'a' + 10
              : h >= 'A' && h <= 'F' ? h - 'A' + 10 : -1;
      ok = v >= 0;
      code = code * 16 + static_cast<std::uint32_t>(v);
    }
    if (!ok || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
      *why = std::string("bad escape \\") + e + " in a string";
      return {};
    }
    s.remove_prefix(digits);
    append_utf8(out, code);
  }
  *why = "the string is not closed with \" on its line";
  return {};
}

// An integer: an optional sign and decimal digits, '_' only between digits.
bool integer_text(std::string_view v, std::string* digits) {
  std::string out;
  if (!v.empty() && (v.front() == '+' || v.front() == '-')) {
    if (v.front() == '-') out += '-';
    v.remove_prefix(1);
  }
  // TOML allows no leading zeros: 0 passes, 007 does not.
  if (v.empty() || (v.size() > 1 && v.front() == '0')) return false;
  // True only while the last character was a digit, so 1_000 becomes 1000, while _1, 1__0 and 1_
  // fail.
  bool after_digit = false;
  for (char c : v) {
    if (c >= '0' && c <= '9') {
      out += c;
      after_digit = true;
    } else if (c == '_' && after_digit) {
      after_digit = false;
    } else {
      return false;
    }
  }
  if (!after_digit || out.size() > 19) return false;
  *digits = out;
  return true;
}

// The value of a `key = value` line, with what remains of the line after it.
config_entry take_value(const std::string& name, int line, std::string_view& s) {
  config_entry e;
  e.line = line;
  std::string why;
  if (s.starts_with('"')) {
    s.remove_prefix(1);
    e.value = take_basic_string(s, &why);
    // An empty string is a valid value, so failure is told through why and not through the result.
    if (!why.empty()) refuse(name, line, why);
    return e;
  }
  if (s.starts_with('\'')) {
    // Single quotes take the text as it stands, without escapes. For 'ab' the closing quote is at
    // 3, so two characters are taken from position 1.
    std::size_t end = s.find('\'', 1);
    if (end == std::string_view::npos) refuse(name, line, "the string is not closed with ' on its line");
    e.value = std::string(s.substr(1, end - 1));
    s.remove_prefix(end + 1);
    return e;
  }
  // A bare word ends at a blank or #, so 80#x reads as 80 followed by a comment.
  std::size_t n = 0;
  while (n < s.size() && s[n] != ' ' && s[n] != '\t' && s[n] != '#') ++n;
  std::string_view word = s.substr(0, n);
  s.remove_prefix(n);
  if (word == "true" || word == "false") {
    e.type = config_entry::kind::boolean;
    e.value = std::string(word);
  } else if (integer_text(word, &e.value)) {
    e.type = config_entry::kind::integer;
  } else if (word.empty()) {
    refuse(name, line, "the key has no value");
  } else {
    refuse(name, line, "cannot read the value '" + std::string(word) +
                           "': expected a \"string\", a whole number, true or false");
  }
  return e;
}

}  // namespace

std::vector<config_entry> parse_config_text(const std::string& name, const std::string& text) {
  std::vector<config_entry> entries;
  // The section is part of the key, so two sections may set the same name, but repeating a header
  // does not let a key be set again.
  std::map<std::pair<std::string, std::string>, int> seen;  // (section, key) -> line
  std::string section;
  int line = 0;
  std::string_view rest(text);
  while (!rest.empty()) {
    // Counted before blank lines and comments are skipped, so that messages give the file's real
    // line.
    ++line;
    std::size_t end = rest.find('\n');
    std::string_view s = rest.substr(0, end);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    if (s.ends_with('\r')) s.remove_suffix(1);
    skip_blanks(s);
    if (s.empty() || s.front() == '#') continue;
    if (s.front() == '[') {
      s.remove_prefix(1);
      skip_blanks(s);
      std::string_view header = take_key(s);
      skip_blanks(s);
      if (header.empty() || !s.starts_with(']'))
        refuse(name, line, "a section header is a name between [ and ], like [serve]");
      s.remove_prefix(1);
      if (!only_comment_left(s)) refuse(name, line, "unexpected text after the section header");
      section = std::string(header);
      continue;
    }
    std::string_view key = take_key(s);
    skip_blanks(s);
    if (key.empty() || !s.starts_with('='))
      refuse(name, line, "expected key = value, or a [section] header");
    s.remove_prefix(1);
    skip_blanks(s);
    config_entry e = take_value(name, line, s);
    if (!only_comment_left(s)) refuse(name, line, "unexpected text after the value");
    e.section = section;
    e.key = std::string(key);
    auto [it, fresh] = seen.emplace(std::make_pair(e.section, e.key), line);
    if (!fresh)
      refuse(name, line, "'" + e.key + "' is set twice (first on line " +
                             std::to_string(it->second) + ")");
    entries.push_back(std::move(e));
  }
  return entries;
}

namespace {

CLI::App* section_app(CLI::App& app, const std::string& section) {
  if (section.empty()) return &app;
  // The filter that accepts everything is needed: without one, CLI11 returns only the subcommands
  // already met on the command line, not all that are defined.
  for (CLI::App* sub : app.get_subcommands([](CLI::App*) { return true; }))
    if (sub->get_name() == section) return sub;
  return nullptr;
}

// The option a key sets: a long option of that name that a file may set.
CLI::Option* option_for(CLI::App& scope, const std::string& key) {
  if (key == "help" || key == "help-all" || key == "version" || key == "config") return nullptr;
  for (CLI::Option* op : scope.get_options())
    if (op->get_configurable() && op->check_lname(key)) return op;
  return nullptr;
}

std::string where(const config_entry& e) {
  return e.section.empty() ? "at the top of the file" : "in [" + e.section + "]";
}

std::string unknown_key(CLI::App& scope, const config_entry& e) {
  std::string text = "unknown key '" + e.key + "' " + where(e);
  std::string dashed = e.key;
  // read_only becomes read-only; the hint is given only when that spelling is an option in the
  // same scope.
  for (char& c : dashed) c = c == '_' ? '-' : c;
  if (dashed != e.key && option_for(scope, dashed) != nullptr)
    return text + "; keys are spelled as the options are, with '-': " + dashed;
  std::string command = e.section.empty() ? "quendral" : "quendral " + e.section;
  return text + "; the keys are the long options of " + command + " --help";
}

// Checks an entry against the option it sets.
void check_entry(const std::string& name, CLI::App& app, const config_entry& e) {
  CLI::App* scope = section_app(app, e.section);
  if (scope == nullptr)
    refuse(name, e.line, "unknown section [" + e.section + "]; a section is named after a command, like [serve]");
  CLI::Option* op = option_for(*scope, e.key);
  if (op == nullptr) refuse(name, e.line, unknown_key(*scope, e));
  using kind = config_entry::kind;
  std::string type = op->get_type_name();
  // A minimum of zero values marks a flag. The type name is matched by its start because CLI11
  // appends the descriptions of validators to it.
  kind wanted = op->get_expected_min() == 0 ? kind::boolean
                : type.starts_with("INT") || type.starts_with("UINT") ? kind::integer
                                                                       : kind::string;
  // In the order of config_entry::kind, whose value is the index; a kind added there needs its
  // text here.
  static const char* const names[] = {"a \"string\"", "a whole number", "true or false"};
  if (e.type != wanted)
    refuse(name, e.line, "'" + e.key + "' takes " + names[static_cast<int>(wanted)]);
  // The option's own checks (a range), so that their refusal names the line.
  for (int i = 0;; ++i) {
    CLI::Validator* check = nullptr;
    try {
      // The validators are asked for one by one until the index past the last throws.
      check = op->get_validator(i);
    } catch (const CLI::OptionNotFound&) {
      break;
    }
    // A validator may rewrite the string it is given, so it gets a copy and the entry keeps its
    // text.
    std::string value = e.value;
    if (std::string why = (*check)(value); !why.empty()) refuse(name, e.line, "'" + e.key + "': " + why);
  }
}

// Replaces only the reading side of ConfigTOML. It owns neither the app nor the option it points
// to, so both must outlive its use.
class strict_config : public CLI::ConfigTOML {
 public:
  strict_config(CLI::App& app, const CLI::Option* file_option)
      : app_(app), file_option_(file_option) {}

  std::vector<CLI::ConfigItem> from_config(std::istream& input) const override {
    std::string text(std::istreambuf_iterator<char>(input), {});
    std::string name = file_option_ != nullptr && !file_option_->results().empty()
                           ? file_option_->results().back()
                           : "configuration file";
    std::vector<CLI::ConfigItem> items;
    for (const config_entry& e : parse_config_text(name, text)) {
      check_entry(name, app_, e);
      CLI::ConfigItem item;
      // The parent tells CLI11 which subcommand the item is for; without one it belongs to the
      // program itself.
      if (!e.section.empty()) item.parents.push_back(e.section);
      item.name = e.key;
      item.inputs.push_back(e.value);
      items.push_back(std::move(item));
    }
    return items;
  }

 private:
  CLI::App& app_;
  const CLI::Option* file_option_;
};

}  // namespace

// set_config comes first because the formatter needs the option it returns to name the file in
// messages.
void add_config_option(CLI::App& app) {
  const CLI::Option* file_option = app.set_config("--config", "",
                               "Read settings from a TOML file: keys at its top are the program's "
                               "options, a [serve] section those of serve, spelled as the options "
                               "(read-only = true)");
  app.config_formatter(std::make_shared<strict_config>(app, file_option));
}

}  // namespace quendral::cli
