// The simulated PC's files in both stores (host folders, memory): path translation, share rules, streams in text mode, mappings, copy and delete.
#include <gtest/gtest.h>

#include <cstring>

#include "SimTestSupport.h"
#include "StoreFolder.h"

namespace nv::tests {
namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t kCreateAlways = 2;
constexpr std::uint32_t kPageReadOnly = 0x02;
constexpr std::uint32_t kFileMapRead = 0x04;
// Lets others read and write; a handle opened with it stands in the way of neither.
constexpr std::uint32_t kShareAll = platform::kFileShareRead | platform::kFileShareWrite;

sim::SimCore::Options InStore(sim::FileStoreKind kind) {
  sim::SimCore::Options options;
  options.files = kind;
  return options;
}

// Runs each test once for each kind of store, so that both are held to the same behaviour.
class SimFiles : public ::testing::TestWithParam<sim::FileStoreKind> {
 protected:
  // Must be declared before the folder, which is built on this object's store; members are
  // destroyed in reverse, so the folder also goes first.
  sim::SimCore sim{InStore(GetParam())};
  StoreFolder temp{sim.store()};
};

// Without this line the parameterised tests below would have no stores to run with.
INSTANTIATE_TEST_SUITE_P(Stores, SimFiles, ::testing::ValuesIn(BothStores()), StoreParamName());

TEST_P(SimFiles, PathsTranslateDrivesAndBackslashes) {
  sim.MapDrive(u'e', temp.path() / "volume");
  EXPECT_EQ(sim.HostPath(u"E:\\fw\\image.mi4"), temp.path() / "volume" / "fw" / "image.mi4");
  EXPECT_EQ(sim.HostPath(u"e:"), temp.path() / "volume");
  EXPECT_EQ(sim.HostPath(u"E:\\"), temp.path() / "volume");
  EXPECT_TRUE(sim.HostPath(u"F:\\x").empty());  // unmapped
  EXPECT_TRUE(sim.HostPath(u"\\\\.\\E:").empty());
  EXPECT_TRUE(sim.HostPath(u"").empty());
  EXPECT_EQ(sim.HostPath(u"\\tmp\\dir\\a.ini"), fs::path("/tmp/dir/a.ini"));
  EXPECT_EQ(sim::SimCore::ToSimPath("/tmp/dir/Norvane.exe"), u"\\tmp\\dir\\Norvane.exe");
  sim.MapDrive(u'Z', temp.path() / "z");
  EXPECT_EQ(sim.MappedDrives(), (1u << 4) | (1u << 25));  // E and Z
  sim.UnmapDrive(u'E');
  EXPECT_TRUE(sim.HostPath(u"E:\\fw").empty());
  EXPECT_EQ(sim.MappedDrives(), 1u << 25);
}

TEST_P(SimFiles, ShareRulesOfOpenFiles) {
  struct Case {
    const char* name;
    // Sharing is checked in both directions: the second access must be allowed by the first
    // handle's share, and the first access by the second handle's share.
    std::uint32_t firstAccess, firstShare, secondAccess, secondShare;
    bool secondOpens;
  };
  const std::uint32_t R = platform::kGenericRead, W = platform::kGenericWrite;
  // In the fifth row the first handle shares everything, yet the second open fails, because it
  // shares reading only while the first handle already holds write access.
  const Case cases[] = {
      {"exclusive denies read", R, 0, R, kShareAll, false},
      {"exclusive denies write", R | W, 0, W, kShareAll, false},
      {"shared read allows read", R, platform::kFileShareRead, R, platform::kFileShareRead, true},
      {"shared read denies write", R, platform::kFileShareRead, R | W, kShareAll, false},
      {"second must share the first's write", R | W, kShareAll, R, platform::kFileShareRead, false},
      {"all shared", R | W, kShareAll, R | W, kShareAll, true},
  };
  temp.Write("f.bin", "abc");
  const std::u16string path = temp.SimPath("f.bin");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform::Handle first = sim.CreateFile(path.c_str(), c.firstAccess, c.firstShare, platform::kOpenExisting, 0);
    ASSERT_TRUE(platform::IsValid(first));
    platform::Handle second = sim.CreateFile(path.c_str(), c.secondAccess, c.secondShare, platform::kOpenExisting, 0);
    EXPECT_EQ(platform::IsValid(second), c.secondOpens);
    // Both handles are closed before the next row, which would otherwise meet a share left over
    // from this one.
    if (platform::IsValid(second)) sim.CloseHandle(second);
    sim.CloseHandle(first);
  }
  // Once closed, the file opens again.
  platform::Handle again = sim.CreateFile(path.c_str(), R, 0, platform::kOpenExisting, 0);
  // Opening with no sharing succeeds only when no other handle is left, so this also shows that
  // the loop closed them.
  EXPECT_TRUE(platform::IsValid(again));
  sim.CloseHandle(again);
}

TEST_P(SimFiles, ExclusiveHandleDeniesStreamsCopyDeleteAndIni) {
  temp.Write("f.ini", "[S]\r\nA=1\r\n");
  const std::u16string path = temp.SimPath("f.ini");
  // It is the share of 0 that shuts the others out; the handle itself only reads.
  platform::Handle file = sim.CreateFile(path.c_str(), platform::kGenericRead, 0, platform::kOpenExisting, 0);
  ASSERT_TRUE(platform::IsValid(file));
  // Asks about a folder, and the open file inside it is enough for a yes.
  EXPECT_TRUE(sim.HasOpenFiles(temp.path()));
  EXPECT_EQ(sim.OpenStream(path.c_str(), u"rb", false), nullptr);
  // Opening for writing would empty the file, so the refusal must come before the cut. The
  // contents compared further down show that it did.
  EXPECT_EQ(sim.OpenStream(path.c_str(), u"wt", true), nullptr);
  // With false an existing target would be allowed, so only the open source can be the reason for
  // this failure.
  EXPECT_FALSE(sim.CopyHostFile(path, temp.SimPath("copy.ini"), false));
  EXPECT_FALSE(sim.DeleteHostFile(path));
  char16_t value[8];
  // The INI reader does not report a file it cannot open: it hands back the default, here one
  // character long.
  EXPECT_EQ(sim.GetPrivateProfileString(u"S", u"A", u"d", value, 8, path.c_str()), 1u);
  EXPECT_EQ(std::u16string(value), u"d");
  sim.CloseHandle(file);
  EXPECT_FALSE(sim.HasOpenFiles(temp.path()));
  // The last argument refuses an existing target. The copy refused above left none behind, so this
  // one succeeds and its repetition fails.
  EXPECT_TRUE(sim.CopyHostFile(path, temp.SimPath("copy.ini"), true));
  EXPECT_FALSE(sim.CopyHostFile(path, temp.SimPath("copy.ini"), true));  // exists
  EXPECT_EQ(temp.Read("copy.ini"), "[S]\r\nA=1\r\n");
  EXPECT_TRUE(sim.DeleteHostFile(temp.SimPath("copy.ini")));
  EXPECT_FALSE(sim.DeleteHostFile(temp.SimPath("copy.ini")));
}

TEST_P(SimFiles, ReadOnlyFileDoesNotOpenForWriting) {
  temp.Write("ro.bin", "x");
  temp.MakeReadOnly("ro.bin");
  const std::u16string path = temp.SimPath("ro.bin");
  EXPECT_FALSE(platform::IsValid(sim.CreateFile(path.c_str(), platform::kGenericWrite, 0, platform::kOpenExisting, 0)));
  // Read access alone does not help here, since creating anew would empty the file.
  EXPECT_FALSE(platform::IsValid(sim.CreateFile(path.c_str(), platform::kGenericRead, 0, kCreateAlways, 0)));
  EXPECT_EQ(sim.OpenStream(path.c_str(), u"wt", true), nullptr);
  EXPECT_FALSE(sim.DeleteHostFile(path));
  // The attribute blocks changes only, so reading still works after the refused attempts.
  platform::Handle reader =
      sim.CreateFile(path.c_str(), platform::kGenericRead, platform::kFileShareRead, platform::kOpenExisting, 0);
  EXPECT_TRUE(platform::IsValid(reader));
  sim.CloseHandle(reader);
}

TEST_P(SimFiles, MissingFileOrFolderDoesNotOpen) {
  EXPECT_FALSE(platform::IsValid(
      sim.CreateFile(temp.SimPath("none").c_str(), platform::kGenericRead, 0, platform::kOpenExisting, 0)));
  // The empty name gives the temporary folder itself, and a folder does not open as a file.
  EXPECT_FALSE(platform::IsValid(
      sim.CreateFile(temp.SimPath("").c_str(), platform::kGenericRead, 0, platform::kOpenExisting, 0)));
  // No drive Q is mapped, so the path has no place on the host.
  EXPECT_FALSE(platform::IsValid(sim.CreateFile(u"Q:\\x", platform::kGenericRead, 0, platform::kOpenExisting, 0)));
  EXPECT_EQ(sim.OpenStream(temp.SimPath("none").c_str(), u"rb", false), nullptr);
}

TEST_P(SimFiles, TextModeWritesCarriageReturnLineFeed) {
  temp.Write("log.txt", "old contents that must go");
  const std::u16string path = temp.SimPath("log.txt");
  void* stream = sim.OpenStream(path.c_str(), u"wt", true);
  ASSERT_NE(stream, nullptr);
  // Six characters without the terminator: two bare line feeds and one that already has a carriage
  // return before it.
  const char text[] = "a\nb\r\n\n";
  // The result counts the caller's characters, 6, although 9 bytes reach the file.
  EXPECT_EQ(sim.WriteStream(stream, text, 6), 6u);
  EXPECT_TRUE(sim.CloseStream(stream));
  // Each line feed gains a carriage return whatever stands before it, so CR LF becomes CR CR LF.
  EXPECT_EQ(temp.Read("log.txt"), "a\r\nb\r\r\n\r\n");

  // Binary mode leaves bytes alone; text mode reading folds CR LF back.
  void* binary = sim.OpenStream(temp.SimPath("new.bin").c_str(), u"wb", false);
  ASSERT_NE(binary, nullptr);
  EXPECT_EQ(sim.WriteStream(binary, "x\ny", 3), 3u);
  EXPECT_EQ(sim.TellStream(binary), 3);
  sim.CloseStream(binary);
  EXPECT_EQ(temp.Read("new.bin"), "x\ny");
  void* reader = sim.OpenStream(path.c_str(), u"rt", false);
  char back[16] = {};
  // Only a carriage return directly before a line feed is dropped. CR CR LF thus comes back as CR
  // LF, and the 9 bytes become the 6 characters that were written.
  EXPECT_EQ(sim.ReadStream(reader, back, sizeof back), 6u);
  EXPECT_EQ(std::string(back, 6), "a\nb\r\n\n");
  sim.CloseStream(reader);
}

TEST_P(SimFiles, ReadSeekAndTellOnABinaryStream) {
  temp.Write("img.bin", "0123456789");
  void* stream = sim.OpenStream(temp.SimPath("img.bin").c_str(), u"rb", false);
  ASSERT_NE(stream, nullptr);
  // Four back from the end of ten bytes is position 6.
  EXPECT_TRUE(sim.SeekStream(stream, -4, platform::SeekOrigin::End));
  EXPECT_EQ(sim.TellStream(stream), 6);
  char buffer[8] = {};
  // Eight bytes are asked for but four are left; a short count is the normal result at the end of
  // the file.
  EXPECT_EQ(sim.ReadStream(stream, buffer, 8), 4u);
  EXPECT_EQ(std::string(buffer, 4), "6789");
  EXPECT_TRUE(sim.SeekStream(stream, 1, platform::SeekOrigin::Begin));
  EXPECT_EQ(sim.ReadStream(stream, buffer, 2), 2u);
  EXPECT_EQ(std::string(buffer, 2), "12");
  EXPECT_TRUE(sim.CloseStream(stream));
  // The first close ends the stream's life, and a second one is answered with false.
  EXPECT_FALSE(sim.CloseStream(stream));
  // The file exists, so it is the mode that is refused.
  EXPECT_EQ(sim.OpenStream(temp.SimPath("img.bin").c_str(), u"x", false), nullptr);
}

TEST_P(SimFiles, MappingShowsTheWholeFile) {
  std::string bytes(100000, '\0');
  // The cast keeps the low byte of the product, giving a pattern in which neighbouring bytes
  // differ, so a shifted view would not compare equal.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
  temp.Write("big.mi4", bytes);
  platform::Handle file = sim.CreateFile(temp.SimPath("big.mi4").c_str(), platform::kGenericRead,
                                         platform::kFileShareRead, platform::kOpenExisting, 0);
  ASSERT_TRUE(platform::IsValid(file));
  // A size of 0 stands for the file's present length.
  platform::Handle mapping = sim.CreateFileMapping(file, kPageReadOnly, 0);
  ASSERT_NE(mapping, nullptr);
  EXPECT_EQ(sim.CreateFileMapping(file, platform::kPageReadWrite, 0), nullptr);  // opened for reading only
  // A view cannot ask for more than its mapping allows, and this mapping is for reading only.
  EXPECT_EQ(sim.MapViewOfFile(mapping, platform::kFileMapWrite, 0, 0, nullptr), nullptr);
  EXPECT_EQ(sim.MapViewOfFile(mapping, kFileMapRead, 100, 0, nullptr), nullptr);  // not on a 64 KiB boundary
  std::size_t size = 0;
  // Offset 0 and length 0 show the file from start to end, and the size comes back through the
  // last argument.
  void* view = sim.MapViewOfFile(mapping, kFileMapRead, 0, 0, &size);
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(size, bytes.size());
  EXPECT_EQ(std::memcmp(view, bytes.data(), size), 0);
  // The view outlives the handles it came from.
  sim.CloseHandle(mapping);
  sim.CloseHandle(file);
  // Reads the last byte, well past the first 64 KiB, after both handles are gone.
  EXPECT_EQ(static_cast<const char*>(view)[99999], bytes[99999]);
  EXPECT_TRUE(sim.UnmapViewOfFile(view));
  // The address stopped being a view with the first call, so it is not accepted again.
  EXPECT_FALSE(sim.UnmapViewOfFile(view));
}

TEST_P(SimFiles, ZeroLengthFileCannotBeMapped) {
  temp.Write("empty.mi4", "");
  platform::Handle file = sim.CreateFile(temp.SimPath("empty.mi4").c_str(), platform::kGenericRead,
                                         platform::kFileShareRead, platform::kOpenExisting, 0);
  ASSERT_TRUE(platform::IsValid(file));
  // The file opens normally; the mapping fails because a size of 0 means the file's own length,
  // which leaves nothing to map.
  EXPECT_EQ(sim.CreateFileMapping(file, kPageReadOnly, 0), nullptr);
  sim.CloseHandle(file);
}

TEST_P(SimFiles, WritableViewWritesTheFile) {
  temp.Write("rw.bin", "abcd");
  // A writable mapping needs both kinds of access on the file handle; with reading alone it is
  // refused, as the test of the read-only mapping shows.
  platform::Handle file = sim.CreateFile(
      temp.SimPath("rw.bin").c_str(), platform::kGenericRead | platform::kGenericWrite, 0, platform::kOpenExisting, 0);
  platform::Handle mapping = sim.CreateFileMapping(file, platform::kPageReadWrite, 0);
  ASSERT_NE(mapping, nullptr);
  void* view = sim.MapViewOfFile(mapping, platform::kFileMapWrite, 0, 0, nullptr);
  ASSERT_NE(view, nullptr);
  static_cast<char*>(view)[1] = 'X';
  // The view and both handles are closed before the file is read back, so the change has had its
  // chance to arrive there.
  sim.UnmapViewOfFile(view);
  sim.CloseHandle(mapping);
  sim.CloseHandle(file);
  EXPECT_EQ(temp.Read("rw.bin"), "aXcd");
}

TEST_P(SimFiles, CreateAlwaysTruncatesThroughADrive) {
  temp.MakeFolders("vol");
  // The drive points at the same folder that the test reaches directly, so what is done through
  // one path can be checked through the other.
  sim.MapDrive(u'E', temp.path() / "vol");
  temp.Write("vol/a.bin", "longer");
  // Creating anew succeeds on an existing file and cuts its six bytes to none.
  platform::Handle file = sim.CreateFile(u"E:\\a.bin", platform::kGenericWrite, 0, kCreateAlways, 0);
  ASSERT_TRUE(platform::IsValid(file));
  sim.CloseHandle(file);
  EXPECT_TRUE(temp.IsFile("vol/a.bin"));
  EXPECT_EQ(temp.Size("vol/a.bin"), 0u);
  // Source and target are written in the two different ways, and both must lead into the same
  // folder.
  EXPECT_TRUE(sim.CopyHostFile(temp.SimPath("vol/a.bin"), u"E:\\b.bin", true));
  EXPECT_TRUE(temp.IsFile("vol/b.bin"));
}

// A store that can tell when its names change lets the PC keep the paths it resolved: a name made
// or removed since, or a drive mapped anew, must still be seen by the next call.
TEST_P(SimFiles, NamesAndDrivesChangedAfterALookupAreSeen) {
  // Closes what it opened at once, so that the lookup leaves no handle behind to block the later
  // delete.
  auto opens = [this](const std::u16string& path) {
    platform::Handle file = sim.CreateFile(path.c_str(), platform::kGenericRead, kShareAll, platform::kOpenExisting, 0);
    if (!platform::IsValid(file)) return false;
    sim.CloseHandle(file);
    return true;
  };
  const std::u16string path = temp.SimPath("fw.mi4");
  // This failed lookup matters: a remembered "not there" must not outlive the write that follows.
  EXPECT_FALSE(opens(path));
  temp.Write("FW.MI4", "ZKOS");  // beside the seam, in another case
  EXPECT_TRUE(opens(path));
  // The lower-case name must remove the file that was stored in upper case.
  EXPECT_TRUE(sim.DeleteHostFile(path));
  EXPECT_FALSE(opens(path));

  temp.MakeFolders("a");
  temp.MakeFolders("b");
  temp.Write("b/x.bin", "b");
  // The same simulated path first leads to a folder without the file; after the drive is mapped
  // anew it leads to one that has it.
  sim.MapDrive(u'E', temp.path() / "a");
  EXPECT_FALSE(opens(u"E:\\x.bin"));
  sim.MapDrive(u'E', temp.path() / "b");
  EXPECT_TRUE(opens(u"E:\\x.bin"));
  // Without a backslash after the colon the path starts at the drive's current folder, so this
  // looks for sub\x.bin. With an empty current folder the lookup starts at the root again.
  sim.SetDriveCurrentFolder(u'E', u"sub");
  EXPECT_FALSE(opens(u"E:x.bin"));
  sim.SetDriveCurrentFolder(u'E', u"");
  EXPECT_TRUE(opens(u"E:x.bin"));
}

// The store itself, asked again and again for one path while the file comes and goes.
TEST_P(SimFiles, TheStoreAnswersForAPathAsItIsNow) {
  sim::FileStore& store = sim.store();
  const fs::path file = temp / "f.bin";
  using Kind = sim::StoreEntry::Kind;
  // Asking about a missing path is no error; the answer is an entry of kind None.
  EXPECT_EQ(store.Stat(file).kind, Kind::None);
  ASSERT_TRUE(store.WriteAll(file, "abc"));
  EXPECT_EQ(store.Stat(file).kind, Kind::File);
  EXPECT_EQ(store.Stat(file).size, 3u);
  ASSERT_TRUE(store.WriteAll(file, "a"));
  // The shorter text replaces the longer one completely, so the size drops from 3 to 1.
  EXPECT_EQ(store.Stat(file).size, 1u);
  EXPECT_EQ(store.ReadAll(file), std::optional<std::string>("a"));
  ASSERT_TRUE(store.Remove(file));
  EXPECT_EQ(store.Stat(file).kind, Kind::None);
  EXPECT_EQ(store.ReadAll(file), std::nullopt);
  // The path that was just a file now becomes a folder, so nothing remembered about the file may
  // survive.
  ASSERT_TRUE(store.MakeFolders(file));
  EXPECT_EQ(store.Stat(file).kind, Kind::Folder);
  // A folder is not replaced by a file of the same name; it has to be removed first.
  EXPECT_FALSE(store.WriteAll(file, "x"));
  ASSERT_TRUE(store.Remove(file));
  EXPECT_EQ(store.Stat(file).kind, Kind::None);
}

}  // namespace

}  // namespace nv::tests
