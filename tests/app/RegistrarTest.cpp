// The registrar: parsing scripts, the register and unregister plans, applying them, and the shipped script.
#include "Registrar.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "ShippedScript.h"

namespace nv::tests {
namespace {

// Follows a registrar script from text to registry: ParseRegistrarScript makes entries,
// PlanRegistrar turns them into a list of operations for registering (true) or unregistering
// (false), and ApplyRegistrarPlan carries the list out on an IRegistryWriter. FakeRegistry plays
// that writer, so a test can look at the keys left behind and at the calls made. Plans are
// compared as whole lists, which makes the order of operations part of what is tested. The two
// replacements below differ only in the quotes around the path.
const host::app::RegistrarReplacements kReplacements = {{u"Module", u"\"C:\\N\\Norvane.exe\""},
                                             {u"Module_Raw", u"C:\\N\\Norvane.exe"}};

// Cuts each UTF-16 unit down to one char so that a mismatch prints as readable text. Use it for
// ASCII only: U+0141, for one, would come out as 'A' and could hide a difference.
std::string Narrow(const std::u16string& text) { return std::string(text.begin(), text.end()); }

// Lowers A to Z and leaves other letters alone, so non-ASCII names that differ in case stay
// different here.
std::u16string Fold(std::u16string text) {
  for (auto& c : text)
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  return text;
}

// An in-memory registry under the three roots: keys by folded path, each with its string values.
class FakeRegistry final : public host::app::IRegistryWriter {
 public:
  // The sorted order matters: DeleteTree relies on a key's subkeys standing next to each other.
  // Value names are folded too, the empty name being the default value, while the text is stored
  // as given. A key without values has an empty inner map, so it still exists for Has.
  std::map<std::u16string, std::map<std::u16string, std::u16string>> keys;
  // An entry must carry the root as well, as in hkcr\b, because it is compared with what Full
  // returns. Only that exact path fails, not the keys under it.
  std::set<std::u16string> failing;  // folded paths whose calls fail with access denied
  // Logged before the failure check, so a refused call shows up too. Paths keep the caller's
  // letter case and leave out the root.
  std::vector<std::u16string> calls;

  // The root's enum value is the index into names, so the array must keep the order of
  // RegistryRoot. Each prefix is five characters long with its backslash, which Add counts on.
  static std::u16string Full(host::app::RegistryRoot root, const std::u16string& path) {
    const char16_t* names[] = {u"hkcr\\", u"hkcu\\", u"hklm\\"};
    return names[static_cast<int>(root)] + Fold(path);
  }
  void Add(host::app::RegistryRoot root, const std::u16string& path) {
    // Win32 creates the missing keys above a new key too.
    const auto full = Full(root, path);
    // The search starts at 5, just past the root's prefix, so the root itself never becomes a key.
    // For hkcr\appid\other the backslash at 10 yields hkcr\appid, no further one is found, and the
    // line after the loop adds the full path.
    for (auto slash = full.find(u'\\', 5); slash != std::u16string::npos; slash = full.find(u'\\', slash + 1))
      keys[full.substr(0, slash)];
    // operator[] makes a missing key and leaves an existing one with its values, so creating a key
    // twice loses nothing.
    keys[full];
  }
  bool Has(host::app::RegistryRoot root, const std::u16string& path) const { return keys.count(Full(root, path)) != 0; }
  // Looks under ClassesRoot only. The two marker texts keep a missing key, a missing value and a
  // value holding empty text apart.
  std::u16string Value(const std::u16string& path, const std::u16string& name) const {
    const auto key = keys.find(Full(host::app::RegistryRoot::ClassesRoot, path));
    if (key == keys.end()) return u"<no key>";
    const auto value = key->second.find(Fold(name));
    return value == key->second.end() ? u"<no value>" : value->second;
  }

  std::int32_t CreateKey(host::app::RegistryRoot root, const std::u16string& path) override {
    calls.push_back(u"create " + path);
    if (failing.count(Full(root, path))) return 5;
    Add(root, path);
    return 0;
  }
  std::int32_t SetString(host::app::RegistryRoot root, const std::u16string& path, const std::u16string& name,
                         const std::u16string& text) override {
    calls.push_back(u"set " + path);
    if (failing.count(Full(root, path))) return 5;
    // Makes the key if needed, so a value can be set without a CreateKey call before it.
    Add(root, path);
    keys[Full(root, path)][Fold(name)] = text;
    return 0;
  }
  std::int32_t DeleteValue(host::app::RegistryRoot root, const std::u16string& path,
                           const std::u16string& name) override {
    calls.push_back(u"delete value " + path);
    if (failing.count(Full(root, path))) return 5;
    const auto key = keys.find(Full(root, path));
    // A missing key and a missing value both give 2, the Win32 code for not found. The key stays
    // even when its last value goes.
    if (key == keys.end() || key->second.erase(Fold(name)) == 0) return 2;
    return 0;
  }
  std::int32_t DeleteTree(host::app::RegistryRoot root, const std::u16string& path) override {
    calls.push_back(u"delete tree " + path);
    const auto full = Full(root, path);
    if (failing.count(full)) return 5;
    // Add creates every parent, so a key that is missing has no subkeys left to remove and 2 can
    // be returned at once.
    if (keys.erase(full) == 0) return 2;
    for (auto it = keys.lower_bound(full + u"\\"); it != keys.end() && it->first.rfind(full + u"\\", 0) == 0;)
      it = keys.erase(it);
    return 0;
  }
};

// A fatal ASSERT needs a void function, so a failed parse is only reported here and the test goes
// on with the result it gets.
host::app::RegistrarParse ParseOk(const std::u16string& script) {
  host::app::RegistrarParse parsed = host::app::ParseRegistrarScript(script, kReplacements);
  EXPECT_TRUE(parsed.ok) << "line " << parsed.errorLine << ": " << parsed.error;
  return parsed;
}

TEST(Registrar, ShippedScriptKeepsAppIdAndAddsTheTwoKeys) {
  const host::app::RegistrarParse parsed = ParseOk(kShippedScript);
  // Fatal, because the next line indexes the entries.
  ASSERT_EQ(parsed.entries.size(), 5u);
  const std::u16string appIdKey = parsed.entries[1].path;  // AppID\{GUID}
  ASSERT_EQ(appIdKey.size(), 6u + 38u) << Narrow(appIdKey);
  const std::u16string guid = appIdKey.substr(6);
  EXPECT_EQ(guid.front(), u'{');
  EXPECT_EQ(guid.back(), u'}');

  const auto C = host::app::RegistryRoot::ClassesRoot;
  const std::vector<host::app::RegistryOp> registering = {
      {host::app::RegistryOpKind::CreateKey, C, u"AppID", u"", u""},
      {host::app::RegistryOpKind::CreateKey, C, u"AppID\\" + guid, u"", u""},
      {host::app::RegistryOpKind::SetString, C, u"AppID\\" + guid, u"", u"Norvane"},
      {host::app::RegistryOpKind::CreateKey, C, u"AppID\\Norvane.EXE", u"", u""},
      {host::app::RegistryOpKind::SetString, C, u"AppID\\Norvane.EXE", u"AppID", guid},
  };
  EXPECT_EQ(host::app::PlanRegistrar(parsed.entries, true), registering);
  // Unregistering runs backwards through the script. AppID itself has no operation because the
  // script keeps it, and the two values have none because they go with their keys.
  const std::vector<host::app::RegistryOp> unregistering = {
      {host::app::RegistryOpKind::DeleteTree, C, u"AppID\\Norvane.EXE", u"", u""},
      {host::app::RegistryOpKind::DeleteTree, C, u"AppID\\" + guid, u"", u""},
  };
  EXPECT_EQ(host::app::PlanRegistrar(parsed.entries, false), unregistering);
}

TEST(Registrar, RegisterThenUnregisterLeavesAppIdAndItsOtherKeys) {
  const host::app::RegistrarParse parsed = ParseOk(kShippedScript);
  const std::u16string guid = parsed.entries[1].path.substr(6);
  FakeRegistry registry;
  // A neighbour under the shared AppID key, there before registering, shows that unregistering
  // takes only the script's own keys.
  registry.Add(host::app::RegistryRoot::ClassesRoot, u"AppID\\Other");

  EXPECT_EQ(host::app::ApplyRegistrarPlan(host::app::PlanRegistrar(parsed.entries, true), registry), 0);
  EXPECT_EQ(Narrow(registry.Value(u"AppID\\" + guid, u"")), "Norvane");
  EXPECT_EQ(registry.Value(u"AppID\\Norvane.EXE", u"AppID"), guid);

  // A second registration is harmless; so is a subkey someone added under ours.
  EXPECT_EQ(host::app::ApplyRegistrarPlan(host::app::PlanRegistrar(parsed.entries, true), registry), 0);
  registry.Add(host::app::RegistryRoot::ClassesRoot, u"AppID\\Norvane.EXE\\Extra");

  EXPECT_EQ(host::app::ApplyRegistrarPlan(host::app::PlanRegistrar(parsed.entries, false), registry), 0);
  EXPECT_FALSE(registry.Has(host::app::RegistryRoot::ClassesRoot, u"AppID\\" + guid));
  EXPECT_FALSE(registry.Has(host::app::RegistryRoot::ClassesRoot, u"AppID\\Norvane.EXE"));
  EXPECT_FALSE(registry.Has(host::app::RegistryRoot::ClassesRoot, u"AppID\\Norvane.EXE\\Extra"));
  EXPECT_TRUE(registry.Has(host::app::RegistryRoot::ClassesRoot, u"AppID"));
  EXPECT_TRUE(registry.Has(host::app::RegistryRoot::ClassesRoot, u"AppID\\Other"));

  // Unregistering what is not there succeeds.
  EXPECT_EQ(host::app::ApplyRegistrarPlan(host::app::PlanRegistrar(parsed.entries, false), registry), 0);
}

// Each script holds exactly one entry, compared field by field. The @ stands for the default value
// and becomes an empty name; kinds and roots are accepted in any letter case, and roots in short
// or long form. A doubled percent gives one, so 100%% becomes 100%.
TEST(Registrar, ParsesFieldsReplacementsAndLayout) {
  struct Case {
    const char* name;
    std::u16string script;
    host::app::RegistrarEntry expected;
  } const cases[] = {
      {"default value",
       u"value HKCR\\A @ Text",
       {host::app::RegistrarEntryKind::Value, host::app::RegistryRoot::ClassesRoot, u"A", u"", u"Text"}},
      {"quoted text with blanks",
       u"value HKCR\\A Name \"two words\"",
       {host::app::RegistrarEntryKind::Value, host::app::RegistryRoot::ClassesRoot, u"A", u"Name", u"two words"}},
      {"quoted empty text",
       u"value HKCR\\A Name \"\"",
       {host::app::RegistrarEntryKind::Value, host::app::RegistryRoot::ClassesRoot, u"A", u"Name", u""}},
      {"Module replacement",
       u"value HKCR\\A Server %Module%",
       {host::app::RegistrarEntryKind::Value, host::app::RegistryRoot::ClassesRoot, u"A", u"Server",
        u"\"C:\\N\\Norvane.exe\""}},
      {"Module_Raw, any case, inside text",
       u"value HKCR\\A Server x%module_raw%y",
       {host::app::RegistrarEntryKind::Value, host::app::RegistryRoot::ClassesRoot, u"A", u"Server",
        u"xC:\\N\\Norvane.exey"}},
      {"doubled percent",
       u"value HKCR\\A Share 100%%",
       {host::app::RegistrarEntryKind::Value, host::app::RegistryRoot::ClassesRoot, u"A", u"Share", u"100%"}},
      {"tabs, CRLF, comments, blank lines, BOM",
       u"\xFEFF; a comment with a \" quote\r\n\r\n   ; indented comment\r\n\tKEEP\tHKEY_CLASSES_ROOT\\A\\B\r\n",
       {host::app::RegistrarEntryKind::KeepKey, host::app::RegistryRoot::ClassesRoot, u"A\\B", u"", u""}},
      {"other roots",
       u"key HKCU\\Software\\N",
       {host::app::RegistrarEntryKind::Key, host::app::RegistryRoot::CurrentUser, u"Software\\N", u"", u""}},
      {"local machine",
       u"Key hkey_local_machine\\S",
       {host::app::RegistrarEntryKind::Key, host::app::RegistryRoot::LocalMachine, u"S", u"", u""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const host::app::RegistrarParse parsed = ParseOk(c.script);
    // Guards the index below. A failure leaves the whole test, so the rows after it are not run.
    ASSERT_EQ(parsed.entries.size(), 1u);
    const host::app::RegistrarEntry& e = parsed.entries[0];
    EXPECT_EQ(e.kind, c.expected.kind);
    EXPECT_EQ(e.root, c.expected.root);
    EXPECT_EQ(Narrow(e.path), Narrow(c.expected.path));
    EXPECT_EQ(Narrow(e.valueName), Narrow(c.expected.valueName));
    EXPECT_EQ(Narrow(e.text), Narrow(c.expected.text));
  }
}

TEST(Registrar, RefusesMalformedScriptsNamingTheLine) {
  struct Case {
    const char* name;
    std::u16string badLine;
  } const cases[] = {
      {"unknown kind", u"remove HKCR\\A"},
      {"key with a value's fields", u"key HKCR\\A Name Text"},
      {"value without text", u"value HKCR\\A Name"},
      {"unknown root", u"key HKXX\\A"},
      // Unregistering a bare root would delete all of it.
      {"bare root", u"key HKCR"},
      {"root with a trailing backslash", u"key HKCR\\"},
      {"empty subkey", u"key HKCR\\A\\\\B"},
      {"trailing backslash", u"key HKCR\\A\\"},
      {"unterminated quote", u"value HKCR\\A Name \"open"},
      {"text glued to a quote", u"value HKCR\\A Name \"a\"b"},
      {"unknown replacement", u"value HKCR\\A Name %Unknown%"},
      {"unterminated replacement", u"value HKCR\\A Name 50%"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The bad line always comes third, after a good entry and a comment, so errorLine 3 shows that
    // comment lines are counted. The good entry before it must not survive either: a refused
    // script yields no entries, so it cannot be applied in part.
    const host::app::RegistrarParse parsed = host::app::ParseRegistrarScript(
        u"keep HKCR\\AppID\n; fine so far\n" + c.badLine + u"\nkey HKCR\\Z", kReplacements);
    EXPECT_FALSE(parsed.ok);
    EXPECT_EQ(parsed.errorLine, 3);
    EXPECT_FALSE(parsed.error.empty());
    EXPECT_TRUE(parsed.entries.empty());
  }
}

TEST(Registrar, UnregisterDeletesOnlyValuesNoRemovedKeyHolds) {
  const host::app::RegistrarParse parsed = ParseOk(
      u"keep HKCR\\Kept\n"
      u"value HKCR\\Kept Own x\n"         // under a kept key: deleted on its own
      u"key HKCR\\Gone\n"
      u"value HKCR\\gone\\SUB Inner x\n"  // goes with the removed key (keys compare without case)
      u"value HKCR\\GoneToo Beside x\n"   // a sibling sharing the prefix is not under it
      u"value HKCU\\Gone Other x\n");     // another root is not under it
  const auto C = host::app::RegistryRoot::ClassesRoot;
  // The order is the script's, reversed. Inner has no operation of its own, since gone\SUB lies
  // under Gone once case is ignored and the DeleteTree removes it.
  const std::vector<host::app::RegistryOp> expected = {
      {host::app::RegistryOpKind::DeleteValue, host::app::RegistryRoot::CurrentUser, u"Gone", u"Other", u""},
      {host::app::RegistryOpKind::DeleteValue, C, u"GoneToo", u"Beside", u""},
      {host::app::RegistryOpKind::DeleteTree, C, u"Gone", u"", u""},
      {host::app::RegistryOpKind::DeleteValue, C, u"Kept", u"Own", u""},
  };
  EXPECT_EQ(host::app::PlanRegistrar(parsed.entries, false), expected);
}

// Registering gives up at the first error, while unregistering carries on so that one refused key
// does not leave the others behind. Both report the error.
TEST(Registrar, ApplyStopsAtAFailedWriteButDeletesPastAFailure) {
  const host::app::RegistrarParse parsed = ParseOk(u"key HKCR\\A\nkey HKCR\\B\nkey HKCR\\C\n");
  {
    FakeRegistry registry;
    registry.failing.insert(u"hkcr\\b");
    EXPECT_EQ(host::app::ApplyRegistrarPlan(host::app::PlanRegistrar(parsed.entries, true), registry), 5);
    // B was tried and refused, and C was never reached.
    EXPECT_EQ(registry.calls, (std::vector<std::u16string>{u"create A", u"create B"}));
  }
  {
    FakeRegistry registry;
    registry.Add(host::app::RegistryRoot::ClassesRoot, u"A");
    registry.Add(host::app::RegistryRoot::ClassesRoot, u"B");
    registry.failing.insert(u"hkcr\\b");
    // C is missing (counts as deleted), B fails, A is still removed.
    EXPECT_EQ(host::app::ApplyRegistrarPlan(host::app::PlanRegistrar(parsed.entries, false), registry), 5);
    // A is deleted after B fails, yet the result above is still 5: a later success does not cover
    // an earlier error, and the 2 returned for C is not reported as one.
    EXPECT_EQ(registry.calls, (std::vector<std::u16string>{u"delete tree C", u"delete tree B", u"delete tree A"}));
    EXPECT_FALSE(registry.Has(host::app::RegistryRoot::ClassesRoot, u"A"));
  }
}

}  // namespace
}  // namespace nv::tests
