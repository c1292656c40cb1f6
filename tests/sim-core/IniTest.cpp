// The INI reader, in both stores, against the shared table of cases that the Windows build runs against the real call.
#include <gtest/gtest.h>

#include "IniCases.h"
#include "SimTestSupport.h"
#include "StoreFolder.h"

namespace nv::tests {
namespace {

class SimIni : public ::testing::TestWithParam<sim::FileStoreKind> {
 protected:
  static constexpr std::uint32_t kCreateAlways = 2;
  static sim::SimCore::Options InStore(sim::FileStoreKind kind) {
    sim::SimCore::Options options;
    options.files = kind;
    return options;
  }
  sim::SimCore sim{InStore(GetParam())};
  StoreFolder temp{sim.store()};
};

INSTANTIATE_TEST_SUITE_P(Stores, SimIni, ::testing::ValuesIn(BothStores()), StoreParamName());

TEST_P(SimIni, ConformanceTable) {
  for (const auto& c : kIniCases) {
    SCOPED_TRACE(c.name);
    sim.store().Remove(temp / "case.ini");
    if (c.encoding != IniEncoding::None) temp.Write("case.ini", IniFileBytes(c));
    std::u16string buffer(400, u'\x2222');
    const std::u16string expected = c.expected;
    const std::uint32_t n = sim.GetPrivateProfileString(c.section, c.key, c.defaultValue, buffer.data(), c.capacity,
                                                        temp.SimPath("case.ini").c_str());
    EXPECT_EQ(n, expected.size());
    EXPECT_EQ(buffer.substr(0, expected.size()), expected);
    EXPECT_EQ(buffer[expected.size()], u'\0');
  }
}

TEST_P(SimIni, ListsOfSectionsAndKeys) {
  temp.Write("l.ini", "[S]\r\nA=1\r\nBB=2\r\n[T]\r\n");
  const std::u16string path = temp.SimPath("l.ini");
  char16_t buffer[64];
  EXPECT_EQ(sim.GetPrivateProfileString(u"S", nullptr, u"d", buffer, 64, path.c_str()), 5u);
  EXPECT_EQ(std::u16string(buffer, 6), std::u16string(u"A\0BB\0\0", 6));
  EXPECT_EQ(sim.GetPrivateProfileString(u"S", nullptr, u"d", buffer, 4, path.c_str()), 2u);
  EXPECT_EQ(std::u16string(buffer, 3), std::u16string(u"A\0\0", 3));
  EXPECT_EQ(sim.GetPrivateProfileString(nullptr, nullptr, u"d", buffer, 64, path.c_str()), 4u);
  EXPECT_EQ(std::u16string(buffer, 5), std::u16string(u"S\0T\0\0", 5));
}

// The reader keeps what it parsed last: every change of the file must still be seen by the next
// call, whoever made it and whatever its size, and another file read between two reads of it
// must not stand in for it.
TEST_P(SimIni, EveryRewriteIsSeenByTheNextRead) {
  const std::u16string path = temp.SimPath("r.ini");
  const std::u16string other = temp.SimPath("o.ini");
  auto valueIn = [&](const std::u16string& file) {
    char16_t buffer[16];
    const std::uint32_t n = sim.GetPrivateProfileString(u"S", u"A", u"none", buffer, 16, file.c_str());
    return std::u16string(buffer, n);
  };
  auto value = [&] { return valueIn(path); };
  EXPECT_EQ(value(), u"none");
  temp.Write("r.ini", "[S]\r\nA=1\r\n");
  EXPECT_EQ(value(), u"1");
  EXPECT_EQ(value(), u"1");
  temp.Write("r.ini", "[S]\r\nA=2\r\n");  // same size
  EXPECT_EQ(value(), u"2");
  void* stream = sim.OpenStream(path.c_str(), u"wt", true);
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(value(), u"none");  // emptied by the open
  EXPECT_EQ(sim.WriteStream(stream, "[S]\nA=three\n", 13), 13u);
  EXPECT_TRUE(sim.FlushStream(stream));
  EXPECT_EQ(value(), u"three");
  EXPECT_TRUE(sim.CloseStream(stream));
  EXPECT_EQ(value(), u"three");

  // A writable mapping of the file, of `size` bytes (0: the file's), for the time of `use`.
  auto withMapping = [&](std::uint32_t size, auto&& use) {
    const platform::Handle file =
        sim.CreateFile(path.c_str(), platform::kGenericRead | platform::kGenericWrite,
                       platform::kFileShareRead | platform::kFileShareWrite, platform::kOpenExisting, 0);
    ASSERT_TRUE(platform::IsValid(file));
    const platform::Handle mapping = sim.CreateFileMapping(file, platform::kPageReadWrite, size);
    ASSERT_NE(mapping, nullptr);
    use(mapping);
    sim.CloseHandle(mapping);
    sim.CloseHandle(file);
  };
  // Through a writable view: seen while it is mapped and after, read in between or not.
  auto throughView = [&](auto&& use) {
    withMapping(0, [&](platform::Handle mapping) {
      auto* view = static_cast<char*>(sim.MapViewOfFile(mapping, platform::kFileMapWrite, 0, 0, nullptr));
      ASSERT_NE(view, nullptr);
      use(view);
      EXPECT_TRUE(sim.UnmapViewOfFile(view));
    });
  };
  temp.Write("r.ini", "[S]\r\nA=4\r\n");
  EXPECT_EQ(value(), u"4");
  throughView([&](char* view) {
    view[7] = '5';
    EXPECT_EQ(value(), u"5");
    view[7] = '6';
  });
  EXPECT_EQ(value(), u"6");
  throughView([](char* view) { view[7] = '8'; });
  EXPECT_EQ(value(), u"8");

  temp.Write("o.ini", "[S]\r\nA=7\r\n");
  EXPECT_EQ(valueIn(other), u"7");
  EXPECT_EQ(value(), u"8");
  EXPECT_TRUE(sim.CopyHostFile(other, path, false));
  EXPECT_EQ(value(), u"7");
  void* truncating = sim.OpenStream(path.c_str(), u"w", true);
  ASSERT_NE(truncating, nullptr);
  EXPECT_TRUE(sim.CloseStream(truncating));
  EXPECT_EQ(value(), u"none");

  // A mapping larger than the file extends it with zeros, seen before any view is mapped; read
  // as the same bytes written afresh read.
  temp.Write("r.ini", "[S]\r\nA=9");
  EXPECT_EQ(value(), u"9");
  std::u16string extended;
  withMapping(10, [&](platform::Handle) { extended = value(); });
  EXPECT_EQ(temp.Size("r.ini"), 10u);
  temp.Write("x.ini", temp.Read("r.ini"));
  EXPECT_EQ(extended, valueIn(temp.SimPath("x.ini")));
  EXPECT_EQ(value(), extended);

  const platform::Handle emptied = sim.CreateFile(path.c_str(), platform::kGenericWrite, 0, kCreateAlways, 0);
  ASSERT_TRUE(platform::IsValid(emptied));
  sim.CloseHandle(emptied);
  EXPECT_EQ(value(), u"none");
  EXPECT_EQ(valueIn(other), u"7");

  EXPECT_TRUE(sim.DeleteHostFile(path));
  EXPECT_EQ(value(), u"none");
}

}  // namespace

}  // namespace nv::tests
