// The registrar's script parser, its register and unregister plans, and the plan's application.
#include "Registrar.h"

#include "AsciiText.h"

namespace nv::host::app {
namespace {

// Turns a text script into registry changes in three separate steps. The parser splits a line into
// raw fields, fills in the replacements field by field, and only then reads the entry kind and
// resolves the key. The planner turns the parsed entries into an ordered list of operations
// without touching the registry, and the last step runs that list through an IRegistryWriter. No
// state is shared between the steps: each works on what the one before returned, and a failed
// parse hands on no entries.
constexpr std::int32_t kNotFound = 2;  // ERROR_FILE_NOT_FOUND

bool IsBlank(char16_t c) { return c == u' ' || c == u'\t'; }

// Splits one line into fields; a field opened by a double quote runs to the next one.
bool SplitFields(const std::u16string& line, std::vector<std::u16string>& fields, std::string& error) {
  std::size_t i = 0;
  while (true) {
    while (i < line.size() && IsBlank(line[i])) ++i;
    if (i == line.size()) return true;
    if (line[i] == u'"') {
      const auto close = line.find(u'"', i + 1);
      if (close == std::u16string::npos) {
        error = "unterminated quote";
        return false;
      }
      // A pair of quotes with nothing between them still gives a field, an empty one, so a value
      // can be given an empty text. There is no escape for a quote inside quotes, and a quote in
      // the middle of an unquoted field is kept as an ordinary character.
      fields.push_back(line.substr(i + 1, close - i - 1));
      i = close + 1;
      if (i < line.size() && !IsBlank(line[i])) {
        error = "text after a closing quote";
        return false;
      }
    } else {
      const auto start = i;
      while (i < line.size() && !IsBlank(line[i])) ++i;
      fields.push_back(line.substr(start, i - start));
    }
  }
}

// Inserted values are copied as they are and not scanned again, so a percent sign inside a
// replacement value stays literal. With X set to 1, "a%X%b" takes the name between positions 1 and
// 3, appends 1 and goes on at 4, giving "a1b".
bool Substitute(const std::u16string& field, const RegistrarReplacements& replacements, std::u16string& out,
                std::string& error) {
  out.clear();
  for (std::size_t i = 0; i < field.size(); ++i) {
    if (field[i] != u'%') {
      out.push_back(field[i]);
      continue;
    }
    const auto close = field.find(u'%', i + 1);
    if (close == std::u16string::npos) {
      error = "unterminated replacement";
      return false;
    }
    const auto name = field.substr(i + 1, close - i - 1);
    if (name.empty()) {
      out.push_back(u'%');
    } else {
      bool found = false;
      for (const auto& [key, value] : replacements) {
        if (EqualsNoCaseAscii(key, name)) {
          out += value;
          found = true;
          break;
        }
      }
      if (!found) {
        error = "unknown replacement";
        return false;
      }
    }
    i = close;
  }
  return true;
}

bool ParseKey(const std::u16string& field, RegistryRoot& root, std::u16string& path, std::string& error) {
  const auto slash = field.find(u'\\');
  // Without a backslash the position is npos and substr takes the whole field, so a lone root name
  // is still recognised here and refused further down with its own message.
  const auto rootName = field.substr(0, slash);
  if (EqualsNoCaseAscii(rootName, u"HKCR") || EqualsNoCaseAscii(rootName, u"HKEY_CLASSES_ROOT")) {
    root = RegistryRoot::ClassesRoot;
  } else if (EqualsNoCaseAscii(rootName, u"HKCU") || EqualsNoCaseAscii(rootName, u"HKEY_CURRENT_USER")) {
    root = RegistryRoot::CurrentUser;
  } else if (EqualsNoCaseAscii(rootName, u"HKLM") || EqualsNoCaseAscii(rootName, u"HKEY_LOCAL_MACHINE")) {
    root = RegistryRoot::LocalMachine;
  } else {
    error = "unknown root";
    return false;
  }
  // A bare root is refused: unregistering a "key" entry deletes its whole tree.
  if (slash == std::u16string::npos || slash + 1 == field.size()) {
    error = "key has no subkey below its root";
    return false;
  }
  path = field.substr(slash + 1);
  // The check above leaves at least one character in path, which back() needs.
  if (path.back() == u'\\' || path.find(u"\\\\") != std::u16string::npos) {
    error = "empty subkey name";
    return false;
  }
  return true;
}

// The character after the prefix must be a backslash, so that a sibling with a longer name does
// not count: "A\B" holds "A\B" and "A\B\C" but not "A\BC".
bool Holds(const std::u16string& key, const std::u16string& path) {
  if (path.size() < key.size() || !EqualsNoCaseAscii(path.substr(0, key.size()), key)) return false;
  return path.size() == key.size() || path[key.size()] == u'\\';
}

}  // namespace

RegistrarParse ParseRegistrarScript(const std::u16string& script, const RegistrarReplacements& replacements) {
  RegistrarParse result;
  std::size_t start = 0;
  if (!script.empty() && script[0] == u'\xFEFF') start = 1;
  int lineNumber = 0;
  // The comparison includes the end of the text: a script ending in a newline gets one more, empty
  // line, which is skipped as blank. That pass sets start to size + 1 and ends the loop.
  while (start <= script.size()) {
    auto end = script.find(u'\n', start);
    if (end == std::u16string::npos) end = script.size();
    std::u16string line = script.substr(start, end - start);
    start = end + 1;
    ++lineNumber;
    if (!line.empty() && line.back() == u'\r') line.pop_back();

    auto fail = [&](std::string message) {
      // Entries parsed before the bad line are dropped, so a caller cannot register half a script.
      result.entries.clear();
      result.errorLine = lineNumber;
      result.error = std::move(message);
      return result;
    };

    const auto first = line.find_first_not_of(u" \t");
    if (first == std::u16string::npos || line[first] == u';') continue;

    std::vector<std::u16string> raw;
    std::string error;
    if (!SplitFields(line, raw, error)) return fail(error);

    // Replacement comes after splitting, so a value holding blanks, such as a path, stays one
    // field even where the script has no quotes around it.
    std::vector<std::u16string> fields(raw.size());
    for (std::size_t i = 0; i < raw.size(); ++i)
      if (!Substitute(raw[i], replacements, fields[i], error)) return fail(error);

    RegistrarEntry entry;
    std::size_t expected = 2;
    // The kind is taken from the raw field, so a replacement cannot supply it.
    if (EqualsNoCaseAscii(raw[0], u"keep")) {
      entry.kind = RegistrarEntryKind::KeepKey;
    } else if (EqualsNoCaseAscii(raw[0], u"key")) {
      entry.kind = RegistrarEntryKind::Key;
    } else if (EqualsNoCaseAscii(raw[0], u"value")) {
      entry.kind = RegistrarEntryKind::Value;
      expected = 4;
    } else {
      return fail("unknown entry kind");
    }
    if (fields.size() != expected) return fail("wrong number of fields");
    if (!ParseKey(fields[1], entry.root, entry.path, error)) return fail(error);
    if (entry.kind == RegistrarEntryKind::Value) {
      // The name is compared after replacement. An empty name leaves valueName empty too and so
      // also means the default value.
      if (fields[2] != u"@") entry.valueName = fields[2];
      entry.text = fields[3];
    }
    result.entries.push_back(std::move(entry));
  }
  result.ok = true;
  return result;
}

std::vector<RegistryOp> PlanRegistrar(const std::vector<RegistrarEntry>& entries, bool registering) {
  std::vector<RegistryOp> plan;
  if (registering) {
    for (const auto& e : entries) {
      if (e.kind == RegistrarEntryKind::Value)
        plan.push_back({RegistryOpKind::SetString, e.root, e.path, e.valueName, e.text});
      else
        plan.push_back({RegistryOpKind::CreateKey, e.root, e.path, {}, {}});
    }
    return plan;
  }
  // Looks through the whole script, so a "key" entry counts whether it stands before or after the
  // value. A "keep" entry does not count, because its key stays and the value would be left behind
  // in it.
  auto removedWithAKey = [&](const RegistrarEntry& value) {
    for (const auto& e : entries)
      if (e.kind == RegistrarEntryKind::Key && e.root == value.root && Holds(e.path, value.path)) return true;
    return false;
  };
  // Going backwards removes what was added last first, so a subkey listed after its parent is
  // deleted before it.
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
    if (it->kind == RegistrarEntryKind::Key)
      plan.push_back({RegistryOpKind::DeleteTree, it->root, it->path, {}, {}});
    else if (it->kind == RegistrarEntryKind::Value && !removedWithAKey(*it))
      plan.push_back({RegistryOpKind::DeleteValue, it->root, it->path, it->valueName, {}});
  }
  return plan;
}

std::int32_t ApplyRegistrarPlan(const std::vector<RegistryOp>& plan, IRegistryWriter& writer) {
  std::int32_t first = 0;
  for (const auto& op : plan) {
    std::int32_t code = 0;
    switch (op.kind) {
      case RegistryOpKind::CreateKey:
        code = writer.CreateKey(op.root, op.path);
        break;
      case RegistryOpKind::SetString:
        code = writer.SetString(op.root, op.path, op.valueName, op.text);
        break;
      case RegistryOpKind::DeleteValue:
        code = writer.DeleteValue(op.root, op.path, op.valueName);
        // Nothing to delete is the wanted end state, for instance when an earlier step already
        // removed the tree.
        if (code == kNotFound) code = 0;
        break;
      case RegistryOpKind::DeleteTree:
        code = writer.DeleteTree(op.root, op.path);
        if (code == kNotFound) code = 0;
        break;
    }
    if (code == 0) continue;
    // Later failures do not replace the first: deletions returning 5, 0 and 3 give 5. A failed
    // create or set ends the run, but the steps already done are not rolled back.
    if (first == 0) first = code;
    if (op.kind == RegistryOpKind::CreateKey || op.kind == RegistryOpKind::SetString) break;
  }
  return first;
}

}  // namespace nv::host::app
