// Files, file mappings, views, handles and local memory.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "kernel/handles.h"
#include "test_support.h"
#include "windows.h"

using wftest::FileContents;

namespace {

// Runs the file, mapping, view, local memory and wsprintfA calls against real files and blocks and
// checks results together with error codes. Tests that need a file create it with Write in a
// temporary folder, open it with Open and, to reach its bytes, go from file handle to mapping
// handle to view. SetUp records how many handles and views exist and TearDown compares, so a test
// that forgets to close something fails even if its own checks pass. GetLastError is read directly
// after the call it belongs to, because a later call may replace the code.
class FileMapping : public ::testing::Test {
 protected:
  void SetUp() override {
    // With an empty folder path Write would build names such as /present in the root folder. A
    // fatal failure in SetUp keeps the test body from running.
    ASSERT_FALSE(dir_.empty());
    // The counts are a baseline for this test, not assumed to be zero, so handles held elsewhere
    // in the process do not count against it.
    handles_ = wf::kernel::open_handle_count();
    views_ = wf::kernel::mapped_view_count();
  }
  void TearDown() override {
    EXPECT_EQ(wf::kernel::open_handle_count(), handles_) << "a handle was left open";
    EXPECT_EQ(wf::kernel::mapped_view_count(), views_) << "a view was left mapped";
    // Removing the folder here turns a failed removal into a test failure.
    EXPECT_TRUE(tmp_.Remove());
  }
  // An existing file is truncated, so a second Write with the same name replaces the content. The
  // stream is a temporary that closes at the end of its statement, so the bytes are in the file
  // before the path is returned. The string's length counts, so zero bytes are written too.
  std::string Write(const std::string& name, const std::string& content) {
    std::string path = dir_ + "/" + name;
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }
  // The caller owns the handle and has to close it before TearDown. Failure is
  // INVALID_HANDLE_VALUE, not null, unlike the mapping and view calls.
  HANDLE Open(const std::string& path, DWORD access = GENERIC_READ, DWORD disposition = OPEN_EXISTING) {
    return CreateFileA(path.c_str(), access, FILE_SHARE_READ, nullptr, disposition, 0, nullptr);
  }
  wftest::ScopedTempDir tmp_{"wf-file"};
  // Bound from tmp_, which must stay declared above it: members are initialised in the order of
  // their declaration.
  const std::string& dir_ = tmp_.path();
  size_t handles_ = 0, views_ = 0;
};

// The rows separate a missing last name (file not found) from a missing or unusable folder on the
// way (path not found). "present/below" belongs to the second kind because "present" is a regular
// file. TRUNCATE_EXISTING fails on its arguments alone, since it needs GENERIC_WRITE and the row
// asks for reading.
TEST_F(FileMapping, OpenFailuresSayWhy) {
  Write("present", "x");
  struct Case {
    std::string path;
    DWORD access, disposition, error;
  };
  for (const Case& c : std::vector<Case>{
           {dir_ + "/missing", GENERIC_READ, OPEN_EXISTING, ERROR_FILE_NOT_FOUND},
           {dir_ + "/no-such-folder/file", GENERIC_READ, OPEN_EXISTING, ERROR_PATH_NOT_FOUND},
           {dir_ + "/present/below", GENERIC_READ, OPEN_EXISTING, ERROR_PATH_NOT_FOUND},
           {dir_, GENERIC_READ, OPEN_EXISTING, ERROR_ACCESS_DENIED},
           {dir_ + "/present", GENERIC_READ | GENERIC_WRITE, CREATE_NEW, ERROR_FILE_EXISTS},
           {dir_ + "/present", GENERIC_READ, TRUNCATE_EXISTING, ERROR_INVALID_PARAMETER},
           {dir_ + "/present", GENERIC_READ, 99, ERROR_INVALID_PARAMETER},
           {"", GENERIC_READ, OPEN_EXISTING, ERROR_PATH_NOT_FOUND},
       }) {
    // Neighbouring rows expect the same code, so without this a code left by the row before could
    // pass for this one's.
    SetLastError(0);
    EXPECT_EQ(Open(c.path, c.access, c.disposition), INVALID_HANDLE_VALUE) << c.path;
    EXPECT_EQ(GetLastError(), c.error) << c.path;
  }
  // The CREATE_NEW and TRUNCATE_EXISTING rows both name this file, so its one byte shows that
  // neither emptied it before failing.
  EXPECT_EQ(FileContents(dir_ + "/present"), "x") << "a refused open changes nothing";
}

// These opens succeed and still set the last error: zero when the file was created,
// ERROR_ALREADY_EXISTS when it was there. That code is how a caller tells the two apart, and
// CREATE_ALWAYS reports it even though it empties the file.
TEST_F(FileMapping, CreationDispositions) {
  const std::string path = dir_ + "/f";
  HANDLE h = Open(path, GENERIC_WRITE, OPEN_ALWAYS);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_SUCCESS)) << "created";
  CloseHandle(h);
  // Gives the file five bytes, so that keeping them (OPEN_ALWAYS) and dropping them
  // (CREATE_ALWAYS) can be told apart.
  Write("f", "hello");
  h = Open(path, GENERIC_WRITE, OPEN_ALWAYS);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_ALREADY_EXISTS)) << "opened";
  CloseHandle(h);
  EXPECT_EQ(FileContents(path), "hello");
  h = Open(path, GENERIC_WRITE, CREATE_ALWAYS);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_ALREADY_EXISTS)) << "replaced";
  CloseHandle(h);
  EXPECT_EQ(FileContents(path), "");
}

TEST_F(FileMapping, MapsTheWholeFileAndOutlivesItsHandles) {
  // 2 + 70000 + 3 = 70005 bytes, more than one 65536-byte block and no multiple of a page; the end
  // marker exposes a view that stops early.
  const std::string content = "BM" + std::string(70000, 'q') + "end";
  const std::string path = Write("data", content);
  HANDLE file = Open(path);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  // Starts at a value other than the expected 0, so the check proves that the call wrote the high
  // half.
  DWORD high = 7;
  EXPECT_EQ(GetFileSize(file, &high), DWORD(content.size()));
  EXPECT_EQ(high, 0u);
  // A maximum size of 0 takes the file's own size, and a view length of 0 further down runs to the
  // end of the mapping.
  HANDLE mapping = CreateFileMappingA(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
  ASSERT_NE(mapping, nullptr);
  EXPECT_NE(mapping, file);
  auto* view = static_cast<const char*>(MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0));
  ASSERT_NE(view, nullptr);
  // The view stays valid after both handles are closed.
  EXPECT_TRUE(CloseHandle(mapping));
  EXPECT_TRUE(CloseHandle(file));
  EXPECT_EQ(std::string(view, content.size()), content);
  EXPECT_TRUE(UnmapViewOfFile(view));
  // The address no longer belongs to a view, so a second unmap is refused and reported.
  EXPECT_FALSE(UnmapViewOfFile(view));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_ADDRESS));
}

// A maximum size of 0 takes the size of the file, which is 0 here. The refusal comes when the
// mapping is created, before a view is asked for, and the file handle still has to be closed.
TEST_F(FileMapping, EmptyFileCannotBeMapped) {
  HANDLE file = Open(Write("empty", ""));
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  EXPECT_EQ(CreateFileMappingA(file, nullptr, PAGE_READONLY, 0, 0, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_INVALID));
  CloseHandle(file);
}

TEST_F(FileMapping, ViewOffsetsAndLengths) {
  std::string content(3 * 65536 + 10, 0);
  // i * 7 alone would repeat in every 65536-byte block, because 7 * 65536 is a multiple of 256.
  // Adding the block number makes byte 0 of block 1 a 1 instead of a 0, so a view at the wrong
  // block cannot match.
  for (size_t i = 0; i < content.size(); ++i) content[i] = char(i * 7 + i / 65536);
  HANDLE file = Open(Write("big", content));
  HANDLE mapping = CreateFileMappingA(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
  ASSERT_NE(mapping, nullptr);
  auto* v = static_cast<const char*>(MapViewOfFile(mapping, FILE_MAP_READ, 0, 2 * 65536, 0));
  ASSERT_NE(v, nullptr) << "an offset on the allocation granularity";
  // The file has 196618 bytes; from offset 131072 a view of length 0 covers the remaining 65546.
  EXPECT_EQ(std::memcmp(v, content.data() + 2 * 65536, 65546), 0);
  UnmapViewOfFile(v);
  v = static_cast<const char*>(MapViewOfFile(mapping, FILE_MAP_READ, 0, 65536, 100));
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(std::memcmp(v, content.data() + 65536, 100), 0);
  UnmapViewOfFile(v);
  struct Case {
    DWORD access, offset;
    SIZE_T length;
    DWORD error;
  };
  // In row order: 4096 is on a page but not on the 65536 granularity; 262144 is aligned but beyond
  // the 196618 bytes; the length is one byte too long; and a read-only mapping gives no writable
  // view.
  for (const Case& c : std::vector<Case>{{FILE_MAP_READ, 4096, 0, ERROR_MAPPED_ALIGNMENT},
                                         {FILE_MAP_READ, 4 * 65536, 0, ERROR_ACCESS_DENIED},
                                         {FILE_MAP_READ, 0, content.size() + 1, ERROR_ACCESS_DENIED},
                                         {FILE_MAP_WRITE, 0, 0, ERROR_ACCESS_DENIED}}) {
    EXPECT_EQ(MapViewOfFile(mapping, c.access, 0, c.offset, c.length), nullptr) << c.offset;
    EXPECT_EQ(GetLastError(), c.error) << c.offset;
  }
  EXPECT_EQ(MapViewOfFile(file, FILE_MAP_READ, 0, 0, 0), nullptr) << "a file handle is not a mapping";
  CloseHandle(mapping);
  CloseHandle(file);
}

// A mapping may not ask for more than its file handle allows: read-write protection needs a
// writable handle, while copy-on-write is content with a read-only one because its changes never
// reach the file.
TEST_F(FileMapping, WritableAndCopyViews) {
  const std::string path = Write("rw", "abcdef");
  HANDLE ro = Open(path);
  EXPECT_EQ(CreateFileMappingA(ro, nullptr, PAGE_READWRITE, 0, 0, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
  // A copy-on-write view changes only itself.
  HANDLE cow = CreateFileMappingA(ro, nullptr, PAGE_WRITECOPY, 0, 0, nullptr);
  ASSERT_NE(cow, nullptr);
  auto* c = static_cast<char*>(MapViewOfFile(cow, FILE_MAP_COPY, 0, 0, 0));
  ASSERT_NE(c, nullptr);
  c[0] = 'X';
  UnmapViewOfFile(c);
  CloseHandle(cow);
  CloseHandle(ro);
  EXPECT_EQ(FileContents(path), "abcdef");

  HANDLE rw = Open(path, GENERIC_READ | GENERIC_WRITE);
  // A mapping larger than a writable file grows the file.
  HANDLE m = CreateFileMappingA(rw, nullptr, PAGE_READWRITE, 0, 8, nullptr);
  ASSERT_NE(m, nullptr);
  auto* w = static_cast<char*>(MapViewOfFile(m, FILE_MAP_WRITE, 0, 0, 0));
  ASSERT_NE(w, nullptr);
  w[0] = 'A';
  w[7] = 'Z';
  UnmapViewOfFile(w);
  CloseHandle(m);
  CloseHandle(rw);
  // The file grew from 6 to 8 bytes, so byte 6 is the zero fill and byte 7 the 'Z'. The explicit
  // length is needed, as a string built from the literal alone would end at the embedded zero.
  EXPECT_EQ(FileContents(path), std::string("Abcdef\0Z", 8));
}

TEST_F(FileMapping, PagingFileMapping) {
  // INVALID_HANDLE_VALUE in place of a file asks for plain shared memory. There is no file to take
  // a size from, so size 0 is an error here.
  EXPECT_EQ(CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 0, nullptr), nullptr);
  HANDLE m = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 100000, nullptr);
  ASSERT_NE(m, nullptr);
  auto* a = static_cast<unsigned char*>(MapViewOfFile(m, FILE_MAP_WRITE, 0, 0, 0));
  auto* b = static_cast<unsigned char*>(MapViewOfFile(m, FILE_MAP_READ, 0, 0, 0));
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  // New memory reads as zero up to the last requested byte, index 99999.
  EXPECT_EQ(b[99999], 0);
  a[99999] = 42;
  EXPECT_EQ(b[99999], 42) << "two views of one mapping share their memory";
  UnmapViewOfFile(a);
  UnmapViewOfFile(b);
  CloseHandle(m);
}

// What tells one file from another and a changed file from the one read.
TEST_F(FileMapping, FileInformationNamesTheFileAndItsState) {
  const std::string a = Write("a.bmp", "0123456789");
  const std::string b = Write("b.bmp", "0123456789");
  // 2001-02-03 04:05:06.789123456 UTC: 100-ns steps since 1601, the last digits dropped.
  const timespec times[2] = {{981173106, 0}, {981173106, 789123456}};
  // The first entry is the access time, the second the modification time, which is the one read
  // back below.
  ASSERT_EQ(utimensat(AT_FDCWD, a.c_str(), times, 0), 0);
  HANDLE h1 = Open(a), h2 = Open(a), hb = Open(b);
  ASSERT_NE(h1, INVALID_HANDLE_VALUE);
  ASSERT_NE(h2, INVALID_HANDLE_VALUE);
  ASSERT_NE(hb, INVALID_HANDLE_VALUE);
  BY_HANDLE_FILE_INFORMATION i1, i2, ib;
  ASSERT_TRUE(GetFileInformationByHandle(h1, &i1));
  ASSERT_TRUE(GetFileInformationByHandle(h2, &i2));
  ASSERT_TRUE(GetFileInformationByHandle(hb, &ib));
  EXPECT_EQ(i1.nFileSizeLow, 10u);
  EXPECT_EQ(i1.nFileSizeHigh, 0u);
  EXPECT_EQ(i1.nNumberOfLinks, 1u);
  EXPECT_EQ(i1.dwFileAttributes, DWORD(FILE_ATTRIBUTE_NORMAL));
  const uint64_t written = uint64_t(i1.ftLastWriteTime.dwHighDateTime) << 32 | i1.ftLastWriteTime.dwLowDateTime;
  // 11644473600 is the number of seconds from 1601 to 1970. The fraction of 789123456 ns gives
  // 7891234 steps of 100 ns, and the remaining 56 ns are dropped.
  EXPECT_EQ(written, (981173106ull + 11644473600ull) * 10000000ull + 7891234ull);
  // Two handles of one file agree; another file of the same size differs in its index.
  EXPECT_EQ(i1.dwVolumeSerialNumber, i2.dwVolumeSerialNumber);
  EXPECT_EQ(uint64_t(i1.nFileIndexHigh) << 32 | i1.nFileIndexLow, uint64_t(i2.nFileIndexHigh) << 32 | i2.nFileIndexLow);
  // Both files lie in one folder and so on one volume; the index has to tell them apart, and it
  // identifies a file only together with the volume number.
  EXPECT_EQ(i1.dwVolumeSerialNumber, ib.dwVolumeSerialNumber);
  EXPECT_NE(uint64_t(i1.nFileIndexHigh) << 32 | i1.nFileIndexLow, uint64_t(ib.nFileIndexHigh) << 32 | ib.nFileIndexLow);
  // Written to since: another size and another write time, through the open handle too.
  std::ofstream(a, std::ios::binary | std::ios::app) << "more";
  ASSERT_TRUE(GetFileInformationByHandle(h1, &i2));
  // 10 bytes plus the 4 appended by name, seen through a handle opened before the change.
  EXPECT_EQ(i2.nFileSizeLow, 14u);
  EXPECT_NE(uint64_t(i2.ftLastWriteTime.dwHighDateTime) << 32 | i2.ftLastWriteTime.dwLowDateTime, written);
  // The mode changes by path while hb stays open, so the attributes must come from the file's
  // present state and not from what was known at opening.
  ASSERT_EQ(chmod(b.c_str(), 0444), 0);
  ASSERT_TRUE(GetFileInformationByHandle(hb, &ib));
  EXPECT_EQ(ib.dwFileAttributes, DWORD(FILE_ATTRIBUTE_READONLY));
  EXPECT_TRUE(CloseHandle(h1));
  EXPECT_TRUE(CloseHandle(h2));
  EXPECT_TRUE(CloseHandle(hb));
  SetLastError(0);
  EXPECT_FALSE(GetFileInformationByHandle(h1, &i1));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
}

// A closed handle value must stay invalid. If a later open could get the same value, an old copy
// of the handle would act on the wrong file.
TEST_F(FileMapping, HandlesAreClosedOnce) {
  HANDLE file = Open(Write("h", "1"));
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  EXPECT_EQ(wf::kernel::open_handle_count(), handles_ + 1);
  EXPECT_TRUE(CloseHandle(file));
  EXPECT_FALSE(CloseHandle(file));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
  EXPECT_FALSE(CloseHandle(nullptr));
  EXPECT_FALSE(CloseHandle(INVALID_HANDLE_VALUE));
  EXPECT_EQ(GetFileSize(file, nullptr), INVALID_FILE_SIZE);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
  HANDLE again = Open(dir_ + "/h");
  EXPECT_NE(again, file) << "handle values are not reused";
  CloseHandle(again);
}

TEST(LocalMemory, FixedAndZeroedBlocks) {
  const size_t blocks = wf::kernel::local_block_count();
  auto* z = static_cast<unsigned char*>(LocalAlloc(LPTR, 4096));
  ASSERT_NE(z, nullptr);
  // ASSERT stops at the first byte that is not zero instead of reporting up to 4096 failures.
  for (int i = 0; i < 4096; ++i) ASSERT_EQ(z[i], 0) << i;
  // A block of size 0 still has an address of its own, counts as a block and has to be freed.
  void* empty = LocalAlloc(LMEM_FIXED, 0);
  EXPECT_NE(empty, nullptr) << "success is never address 0";
  EXPECT_NE(empty, z);
  EXPECT_EQ(wf::kernel::local_block_count(), blocks + 2);
  // LocalFree returns null on success, and null is also accepted as its argument.
  EXPECT_EQ(LocalFree(z), nullptr);
  EXPECT_EQ(LocalFree(empty), nullptr);
  EXPECT_EQ(LocalFree(nullptr), nullptr);
  EXPECT_EQ(wf::kernel::local_block_count(), blocks);
  SetLastError(0);
  // Half the address space plus one byte cannot be granted; the failed request must not change the
  // block count.
  EXPECT_EQ(LocalAlloc(LMEM_FIXED, SIZE_MAX / 2 + 1), nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_NOT_ENOUGH_MEMORY));
  EXPECT_EQ(wf::kernel::local_block_count(), blocks);
}

TEST(Format, WsprintfA) {
  // Larger than the 1024 bytes that wsprintfA fills at most, so the long case below has room to
  // spare.
  char buf[1100];
  struct Case {
    std::string got, want;
  };
  // Copies the text out at once, because all rows are formatted into the same buffer before the
  // loop compares the first.
  auto f = [&](auto... args) {
    wsprintfA(buf, args...);
    return std::string(buf);
  };
  // The %h row passes 0x18000, of which the low 16 bits 0x8000 remain: -32768 signed, 32768
  // unsigned. A null string prints as (null).
  for (const Case& c : std::vector<Case>{
           {f("Failed to open DIB file %s.\n", "/x/y.bmp"), "Failed to open DIB file /x/y.bmp.\n"},
           {f("%d|%i|%u|%ld", -5, 7, 4000000000u, LONG(-2147483647 - 1)), "-5|7|4000000000|-2147483648"},
           {f("%x|%X|%#x|%08lX", 255u, 255u, 255u, DWORD(0xBEEF)), "ff|FF|0xff|0000BEEF"},
           {f("[%5s][%-5s][%.2s][%c]", "ab", "ab", "abc", 'z'), "[   ab][ab   ][ab][z]"},
           {f("%hd|%hu|%I64d", 0x18000, 0x18000, int64_t(-1) << 40), "-32768|32768|-1099511627776"},
           {f("%s|100%%", static_cast<const char*>(nullptr)), "(null)|100%"},
       })
    EXPECT_EQ(c.got, c.want);
  // The output stops at 1024 bytes, terminator included.
  std::string name(2000, 'n');
  // The full text would have 24 + 2000 + 2 = 2026 characters. The return value counts what was
  // written without the terminator, hence 1023.
  EXPECT_EQ(wsprintfA(buf, "Failed to open DIB file %s.\n", name.c_str()), 1023);
  EXPECT_EQ(std::strlen(buf), 1023u);
}

}  // namespace
