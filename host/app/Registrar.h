// The registrar: parses the executable's registry script and plans and applies its register and unregister steps.
//
// Script format, one entry a line (blank lines and lines starting with ';' are skipped):
//   keep  KEY             the key is created when missing and never removed
//   key   KEY             the key is created; unregistering removes it with everything below it
//   value KEY NAME TEXT   a string value of KEY; NAME "@" is the key's default value
// KEY is a root (HKCR, HKCU or HKLM) and at least one subkey, joined by backslashes. Fields are
// separated by blanks or tabs; a field holding blanks is written in double quotes. In every field
// %NAME% is replaced by the replacement value NAME (names compared case-insensitively) and %% is
// one percent sign; an unknown name is an error.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace nv::host::app {

enum class RegistryRoot { ClassesRoot, CurrentUser, LocalMachine };

enum class RegistrarEntryKind { KeepKey, Key, Value };

struct RegistrarEntry {
  RegistrarEntryKind kind = RegistrarEntryKind::Key;
  RegistryRoot root = RegistryRoot::ClassesRoot;
  std::u16string path;       // below the root, no leading or trailing backslash
  std::u16string valueName;  // Value only; empty for the default value
  std::u16string text;       // Value only
};

using RegistrarReplacements = std::vector<std::pair<std::u16string, std::u16string>>;

struct RegistrarParse {
  bool ok = false;
  std::vector<RegistrarEntry> entries;
  int errorLine = 0;  // 1-based line of the first error
  std::string error;
};

RegistrarParse ParseRegistrarScript(const std::u16string& script, const RegistrarReplacements& replacements);

enum class RegistryOpKind { CreateKey, SetString, DeleteValue, DeleteTree };

struct RegistryOp {
  RegistryOpKind kind = RegistryOpKind::CreateKey;
  RegistryRoot root = RegistryRoot::ClassesRoot;
  std::u16string path;
  std::u16string valueName;  // empty: the default value
  std::u16string text;

  friend bool operator==(const RegistryOp& a, const RegistryOp& b) {
    return a.kind == b.kind && a.root == b.root && a.path == b.path && a.valueName == b.valueName &&
           a.text == b.text;
  }
};

// Registering creates the keys and sets the values in script order. Unregistering walks the
// script backwards: each "key" goes with its whole subtree, a value is deleted on its own only
// when no removed key holds it, and "keep" keys stay.
std::vector<RegistryOp> PlanRegistrar(const std::vector<RegistrarEntry>& entries, bool registering);

// The registry calls the plan needs; each returns a Win32 error code (0 = success).
class IRegistryWriter {
 public:
  virtual ~IRegistryWriter() = default;
  virtual std::int32_t CreateKey(RegistryRoot root, const std::u16string& path) = 0;
  // Creates the key when missing.
  virtual std::int32_t SetString(RegistryRoot root, const std::u16string& path, const std::u16string& valueName,
                                 const std::u16string& text) = 0;
  virtual std::int32_t DeleteValue(RegistryRoot root, const std::u16string& path, const std::u16string& valueName) = 0;
  virtual std::int32_t DeleteTree(RegistryRoot root, const std::u16string& path) = 0;
};

// Runs the plan. A failed create or set stops it; deletions go on past a failure, and a key or
// value that is not there counts as deleted. Returns the first failure's code, or 0.
std::int32_t ApplyRegistrarPlan(const std::vector<RegistryOp>& plan, IRegistryWriter& writer);

}  // namespace nv::host::app
