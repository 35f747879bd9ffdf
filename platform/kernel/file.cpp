// Files and file mappings over POSIX descriptors and mmap.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "kernel/handles.h"
#include "kernel/parallel.h"

namespace wf::kernel {
namespace {

struct File : KernelObject {
  explicit File(int f, DWORD a) : fd(f), access(a) {}
  ~File() override { close(fd); }
  int fd;
  DWORD access;
};

// A mapping keeps its own descriptor, so it outlives the file handle (as views
// outlive the mapping: mmap holds the file itself).
struct Mapping : KernelObject {
  Mapping(int f, uint64_t s, DWORD p) : fd(f), size(s), protect(p) {}
  ~Mapping() override { close(fd); }
  int fd;
  uint64_t size;
  DWORD protect;
};

// The views made and not yet unmapped, by address; a loader thread maps and
// unmaps them while the main thread does too.
struct Views {
  std::mutex lock;
  std::map<const void*, size_t> length;
};
Views& views() {
  static auto* v = new Views;
  return *v;
}

// The system's allocation granularity: view offsets are multiples of it.
constexpr uint64_t kGranularity = 65536;

DWORD error_from_errno(int e, const char* path) {
  switch (e) {
    case ENOENT: {
      // A missing folder on the way is a path error, a missing last name a file error.
      std::string dir(path);
      size_t slash = dir.find_last_of('/');
      if (slash == std::string::npos) return ERROR_FILE_NOT_FOUND;
      dir.resize(slash ? slash : 1);
      struct stat st;
      return (stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND;
    }
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EISDIR:
    case EROFS:
    case ETXTBSY: return ERROR_ACCESS_DENIED;
    case EEXIST: return ERROR_FILE_EXISTS;
    case EMFILE:
    case ENFILE: return ERROR_TOO_MANY_OPEN_FILES;
    case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
    case ENOSPC: return ERROR_DISK_FULL;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    default: return ERROR_GEN_FAILURE;
  }
}

// Reads len bytes at offset into buf, as far as the file holds them. A large
// view is read by several threads at once: the copy and the first touch of
// its pages are most of what loading a photo-sized picture costs.
void read_part(int fd, char* buf, size_t len, uint64_t offset) {
  size_t done = 0;
  while (done < len) {
    ssize_t n = pread(fd, buf + done, len - done, off_t(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += size_t(n);
  }
}

void read_in_parts(int fd, char* buf, size_t len, uint64_t offset) {
  constexpr size_t kPart = size_t(4) << 20;
  const size_t parts = parts_for(len / kPart, 8);
  if (parts < 2) {
    read_part(fd, buf, len, offset);
    return;
  }
  // Parts end on 2 MB boundaries, so that no huge page is shared by two readers.
  const size_t step = (len / parts + (size_t(2) << 20) - 1) & ~((size_t(2) << 20) - 1);
  run_parts((len + step - 1) / step, [&](size_t i) {
    const size_t at = i * step;
    read_part(fd, buf + at, std::min(step, len - at), offset + at);
  });
}

HANDLE fail(DWORD err) {
  SetLastError(err);
  return nullptr;
}

}  // namespace

size_t mapped_view_count() {
  Views& v = views();
  std::lock_guard<std::mutex> hold(v.lock);
  return v.length.size();
}

}  // namespace wf::kernel

using namespace wf::kernel;

HANDLE CreateFileA(LPCSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                   LPSECURITY_ATTRIBUTES lpSecurityAttributes, DWORD dwCreationDisposition, DWORD dwFlagsAndAttributes,
                   HANDLE hTemplateFile) {
  // Sharing modes, security and attributes have no counterpart here.
  (void)dwShareMode;
  (void)lpSecurityAttributes;
  (void)dwFlagsAndAttributes;
  (void)hTemplateFile;
  if (!lpFileName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  if (!*lpFileName) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  const bool rd = dwDesiredAccess & GENERIC_READ, wr = dwDesiredAccess & GENERIC_WRITE;
  int flags = O_CLOEXEC | (rd && wr ? O_RDWR : wr ? O_WRONLY : O_RDONLY);
  switch (dwCreationDisposition) {
    case CREATE_NEW: flags |= O_CREAT | O_EXCL; break;
    case CREATE_ALWAYS: flags |= O_CREAT | O_TRUNC; break;
    case OPEN_EXISTING: break;
    case OPEN_ALWAYS: flags |= O_CREAT; break;
    case TRUNCATE_EXISTING:
      if (!wr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
      }
      flags |= O_TRUNC;
      break;
    default: SetLastError(ERROR_INVALID_PARAMETER); return INVALID_HANDLE_VALUE;
  }
  bool existed = false;
  if (dwCreationDisposition == CREATE_ALWAYS || dwCreationDisposition == OPEN_ALWAYS) {
    struct stat st;
    existed = stat(lpFileName, &st) == 0;
  }
  // O_NONBLOCK: opening a FIFO or a device put where a file was expected
  // must not wait for a writer. Only regular files are files here; the flag
  // goes again once that is known.
  int fd = open(lpFileName, flags | O_NONBLOCK, 0666);
  if (fd < 0) {
    SetLastError(error_from_errno(errno, lpFileName));
    return INVALID_HANDLE_VALUE;
  }
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
    close(fd);
    SetLastError(ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
  }
  HANDLE h = add_handle(std::make_unique<File>(fd, dwDesiredAccess));
  SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return h;
}

DWORD GetFileSize(HANDLE hFile, LPDWORD lpFileSizeHigh) {
  File* f = find<File>(hFile);
  struct stat st;
  if (!f || fstat(f->fd, &st) != 0) {
    SetLastError(f ? ERROR_GEN_FAILURE : ERROR_INVALID_HANDLE);
    return INVALID_FILE_SIZE;
  }
  uint64_t size = uint64_t(st.st_size);
  if (lpFileSizeHigh) *lpFileSizeHigh = DWORD(size >> 32);
  SetLastError(ERROR_SUCCESS);  // tells a real 0xFFFFFFFF size from a failure
  return DWORD(size);
}

namespace {
// 100-ns intervals since 1601.
FILETIME file_time(const struct statx_timestamp& t) {
  const uint64_t v = uint64_t(int64_t(t.tv_sec) + 11644473600LL) * 10000000u + t.tv_nsec / 100;
  return FILETIME{DWORD(v), DWORD(v >> 32)};
}
}  // namespace

BOOL GetFileInformationByHandle(HANDLE hFile, LPBY_HANDLE_FILE_INFORMATION lpFileInformation) {
  File* f = find<File>(hFile);
  if (!f || !lpFileInformation) {
    SetLastError(f ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
    return FALSE;
  }
  struct statx st;
  if (statx(f->fd, "", AT_EMPTY_PATH, STATX_BASIC_STATS | STATX_BTIME, &st) != 0) {
    SetLastError(error_from_errno(errno, ""));
    return FALSE;
  }
  BY_HANDLE_FILE_INFORMATION& i = *lpFileInformation;
  i = BY_HANDLE_FILE_INFORMATION{};
  i.dwFileAttributes = S_ISDIR(st.stx_mode) ? FILE_ATTRIBUTE_DIRECTORY : 0;
  if (!(st.stx_mode & (S_IWUSR | S_IWGRP | S_IWOTH))) i.dwFileAttributes |= FILE_ATTRIBUTE_READONLY;
  if (i.dwFileAttributes == 0) i.dwFileAttributes = FILE_ATTRIBUTE_NORMAL;
  // A file system that keeps no birth time gives the last write for it.
  i.ftCreationTime = file_time((st.stx_mask & STATX_BTIME) ? st.stx_btime : st.stx_mtime);
  i.ftLastAccessTime = file_time(st.stx_atime);
  i.ftLastWriteTime = file_time(st.stx_mtime);
  const uint64_t dev = uint64_t(st.stx_dev_major) << 32 | st.stx_dev_minor;
  i.dwVolumeSerialNumber = DWORD(dev ^ dev >> 32);
  i.nFileSizeHigh = DWORD(st.stx_size >> 32);
  i.nFileSizeLow = DWORD(st.stx_size);
  i.nNumberOfLinks = st.stx_nlink;
  i.nFileIndexHigh = DWORD(st.stx_ino >> 32);
  i.nFileIndexLow = DWORD(st.stx_ino);
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

HANDLE CreateFileMappingA(HANDLE hFile, LPSECURITY_ATTRIBUTES lpFileMappingAttributes, DWORD flProtect,
                          DWORD dwMaximumSizeHigh, DWORD dwMaximumSizeLow, LPCSTR lpName) {
  // Names would share a mapping between processes; a mapping here is private
  // to its handle.
  (void)lpFileMappingAttributes;
  (void)lpName;
  const DWORD protect = flProtect & 0xFF;
  if (protect != PAGE_READONLY && protect != PAGE_READWRITE && protect != PAGE_WRITECOPY)
    return fail(ERROR_INVALID_PARAMETER);
  uint64_t want = uint64_t(dwMaximumSizeHigh) << 32 | dwMaximumSizeLow;
  int fd = -1;
  if (hFile == INVALID_HANDLE_VALUE) {
    // Backed by the paging file: anonymous memory of the given size.
    if (!want) return fail(ERROR_INVALID_PARAMETER);
    fd = memfd_create("wf-mapping", MFD_CLOEXEC);
    if (fd < 0) return fail(error_from_errno(errno, ""));
    if (ftruncate(fd, off_t(want)) != 0) {
      int e = errno;
      close(fd);
      return fail(e == EFBIG || e == EINVAL ? ERROR_NOT_ENOUGH_MEMORY : error_from_errno(e, ""));
    }
  } else {
    File* f = find<File>(hFile);
    if (!f) return fail(ERROR_INVALID_HANDLE);
    if (!(f->access & GENERIC_READ) || (protect == PAGE_READWRITE && !(f->access & GENERIC_WRITE)))
      return fail(ERROR_ACCESS_DENIED);
    struct stat st;
    if (fstat(f->fd, &st) != 0) return fail(ERROR_GEN_FAILURE);
    const uint64_t size = uint64_t(st.st_size);
    if (!want) {
      // The whole file; an empty file cannot be mapped.
      if (!size) return fail(ERROR_FILE_INVALID);
      want = size;
    } else if (want > size) {
      // A larger mapping grows the file when it may be written.
      if (protect != PAGE_READWRITE) return fail(ERROR_NOT_ENOUGH_MEMORY);
      if (ftruncate(f->fd, off_t(want)) != 0) return fail(error_from_errno(errno, ""));
    }
    fd = fcntl(f->fd, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) return fail(error_from_errno(errno, ""));
  }
  HANDLE h = add_handle(std::make_unique<Mapping>(fd, want, protect));
  SetLastError(ERROR_SUCCESS);
  return h;
}

LPVOID MapViewOfFile(HANDLE hFileMappingObject, DWORD dwDesiredAccess, DWORD dwFileOffsetHigh, DWORD dwFileOffsetLow,
                     SIZE_T dwNumberOfBytesToMap) {
  Mapping* m = find<Mapping>(hFileMappingObject);
  if (!m) return fail(ERROR_INVALID_HANDLE);
  const uint64_t offset = uint64_t(dwFileOffsetHigh) << 32 | dwFileOffsetLow;
  if (offset % kGranularity) return fail(ERROR_MAPPED_ALIGNMENT);
  if (offset >= m->size) return fail(ERROR_ACCESS_DENIED);
  const uint64_t rest = m->size - offset;
  if (dwNumberOfBytesToMap > rest) return fail(ERROR_ACCESS_DENIED);
  const size_t len = dwNumberOfBytesToMap ? dwNumberOfBytesToMap : size_t(rest);
  int prot = PROT_READ, flags = MAP_SHARED;
  const bool write = (dwDesiredAccess & FILE_MAP_WRITE) != 0;
  const bool copy = (dwDesiredAccess & FILE_MAP_COPY) != 0 && !write;
  if (copy) {
    prot |= PROT_WRITE;
    flags = MAP_PRIVATE;
  } else if (write) {
    if (m->protect != PAGE_READWRITE) return fail(ERROR_ACCESS_DENIED);
    prot |= PROT_WRITE;
  } else if (!(dwDesiredAccess & FILE_MAP_READ)) {
    return fail(ERROR_INVALID_PARAMETER);
  }
  void* p;
  if (!(prot & PROT_WRITE) && m->protect == PAGE_READONLY) {
    // Windows keeps a mapped file from being cut short; here another program
    // can truncate it, and touching a shared mapping past the new end raises
    // SIGBUS. A view of a read-only mapping (no view can write it, so none
    // needs to see another's changes) is therefore a private copy read in one go:
    // what a shrinking file no longer holds reads as zeros.
    p = map_zeroed_pages(len);
    if (!p) return fail(error_from_errno(errno, ""));
    read_in_parts(m->fd, static_cast<char*>(p), len, offset);
    mprotect(p, len, PROT_READ);
  } else {
    p = mmap(nullptr, len, prot, flags, m->fd, off_t(offset));
    if (p == MAP_FAILED) return fail(error_from_errno(errno, ""));
  }
  {
    Views& v = views();
    std::lock_guard<std::mutex> hold(v.lock);
    v.length[p] = len;
  }
  SetLastError(ERROR_SUCCESS);
  return p;
}

BOOL UnmapViewOfFile(LPCVOID lpBaseAddress) {
  size_t len;
  {
    Views& v = views();
    std::lock_guard<std::mutex> hold(v.lock);
    auto it = v.length.find(lpBaseAddress);
    if (it == v.length.end()) {
      SetLastError(ERROR_INVALID_ADDRESS);
      return FALSE;
    }
    len = it->second;
    v.length.erase(it);
  }
  munmap(const_cast<void*>(lpBaseAddress), len);
  return TRUE;
}
