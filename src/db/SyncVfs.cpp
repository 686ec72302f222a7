// The file layer whose syncs wait off the heartbeat's thread (see SyncVfs.h). Every other call
// goes straight to the engine's default layer, with that layer's own file object.
#include "db/SyncVfs.h"

#include <sqlcipher/sqlite3.h>

#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <atomic>
#include <mutex>
#include <stdexcept>

namespace peltorn::db::detail {

namespace {

constexpr const char* kVfsName = "peltorn";
TSyncWaiting g_waiting;
std::atomic<long long> g_syncs{0};
std::atomic<long long> g_handedOver{0};

// The layer's file: the engine's own file object follows it in the same allocation.
struct TFile {
    sqlite3_file Base;
    sqlite3_file* Real;
};

sqlite3_vfs* Root(sqlite3_vfs* vfs) { return static_cast<sqlite3_vfs*>(vfs->pAppData); }
sqlite3_file* Real(sqlite3_file* file) { return reinterpret_cast<TFile*>(file)->Real; }

int FileClose(sqlite3_file* f) { return Real(f)->pMethods->xClose(Real(f)); }
int FileRead(sqlite3_file* f, void* data, int amount, sqlite3_int64 offset) {
    return Real(f)->pMethods->xRead(Real(f), data, amount, offset);
}
int FileWrite(sqlite3_file* f, const void* data, int amount, sqlite3_int64 offset) {
    return Real(f)->pMethods->xWrite(Real(f), data, amount, offset);
}
int FileTruncate(sqlite3_file* f, sqlite3_int64 size) {
    return Real(f)->pMethods->xTruncate(Real(f), size);
}
int FileSync(sqlite3_file* f, int flags) {
    ++g_syncs;
    sqlite3_file* real = Real(f);
    if (!g_waiting.Wanted || !g_waiting.Run || !g_waiting.Wanted())
        return real->pMethods->xSync(real, flags);
    ++g_handedOver;
    int rc = SQLITE_IOERR_FSYNC;
    try {
        g_waiting.Run([&] { rc = real->pMethods->xSync(real, flags); });
    } catch (...) {
        // A sync that could not be run is reported as failed, never as made.
    }
    return rc;
}
int FileSize(sqlite3_file* f, sqlite3_int64* size) {
    return Real(f)->pMethods->xFileSize(Real(f), size);
}
int FileLock(sqlite3_file* f, int lock) { return Real(f)->pMethods->xLock(Real(f), lock); }
int FileUnlock(sqlite3_file* f, int lock) { return Real(f)->pMethods->xUnlock(Real(f), lock); }
int FileCheckReservedLock(sqlite3_file* f, int* out) {
    return Real(f)->pMethods->xCheckReservedLock(Real(f), out);
}
int FileControl(sqlite3_file* f, int op, void* arg) {
    return Real(f)->pMethods->xFileControl(Real(f), op, arg);
}
int FileSectorSize(sqlite3_file* f) { return Real(f)->pMethods->xSectorSize(Real(f)); }
int FileDeviceCharacteristics(sqlite3_file* f) {
    return Real(f)->pMethods->xDeviceCharacteristics(Real(f));
}
int FileShmMap(sqlite3_file* f, int region, int size, int extend, void volatile** out) {
    return Real(f)->pMethods->xShmMap(Real(f), region, size, extend, out);
}
int FileShmLock(sqlite3_file* f, int offset, int n, int flags) {
    return Real(f)->pMethods->xShmLock(Real(f), offset, n, flags);
}
void FileShmBarrier(sqlite3_file* f) { Real(f)->pMethods->xShmBarrier(Real(f)); }
int FileShmUnmap(sqlite3_file* f, int deleteFlag) {
    return Real(f)->pMethods->xShmUnmap(Real(f), deleteFlag);
}
int FileFetch(sqlite3_file* f, sqlite3_int64 offset, int amount, void** out) {
    return Real(f)->pMethods->xFetch(Real(f), offset, amount, out);
}
int FileUnfetch(sqlite3_file* f, sqlite3_int64 offset, void* page) {
    return Real(f)->pMethods->xUnfetch(Real(f), offset, page);
}

// The methods of the layer's files, one set per version of the engine's: a file offers exactly
// the calls its own file offers (shared memory, and with it the write-ahead log, only where that
// does).
const sqlite3_io_methods* MethodsOfVersion(int version) {
    static const sqlite3_io_methods methods[3] = {
        {1, FileClose, FileRead, FileWrite, FileTruncate, FileSync, FileSize, FileLock, FileUnlock,
         FileCheckReservedLock, FileControl, FileSectorSize, FileDeviceCharacteristics, nullptr,
         nullptr, nullptr, nullptr, nullptr, nullptr},
        {2, FileClose, FileRead, FileWrite, FileTruncate, FileSync, FileSize, FileLock, FileUnlock,
         FileCheckReservedLock, FileControl, FileSectorSize, FileDeviceCharacteristics, FileShmMap,
         FileShmLock, FileShmBarrier, FileShmUnmap, nullptr, nullptr},
        {3, FileClose, FileRead, FileWrite, FileTruncate, FileSync, FileSize, FileLock, FileUnlock,
         FileCheckReservedLock, FileControl, FileSectorSize, FileDeviceCharacteristics, FileShmMap,
         FileShmLock, FileShmBarrier, FileShmUnmap, FileFetch, FileUnfetch}};
    return &methods[std::min(std::max(version, 1), 3) - 1];
}

int VfsOpen(sqlite3_vfs* vfs, const char* name, sqlite3_file* file, int flags, int* outFlags) {
    auto* ours = reinterpret_cast<TFile*>(file);
    ours->Base.pMethods = nullptr;
    ours->Real = reinterpret_cast<sqlite3_file*>(ours + 1);
    const int rc = Root(vfs)->xOpen(Root(vfs), name, ours->Real, flags, outFlags);
    // A file the engine's layer did not open has no methods, and is then not closed.
    if (ours->Real->pMethods)
        ours->Base.pMethods = MethodsOfVersion(ours->Real->pMethods->iVersion);
    return rc;
}
int VfsDelete(sqlite3_vfs* vfs, const char* name, int syncDir) {
    return Root(vfs)->xDelete(Root(vfs), name, syncDir);
}
int VfsAccess(sqlite3_vfs* vfs, const char* name, int flags, int* out) {
    return Root(vfs)->xAccess(Root(vfs), name, flags, out);
}
int VfsFullPathname(sqlite3_vfs* vfs, const char* name, int size, char* out) {
    return Root(vfs)->xFullPathname(Root(vfs), name, size, out);
}
void* VfsDlOpen(sqlite3_vfs* vfs, const char* name) { return Root(vfs)->xDlOpen(Root(vfs), name); }
void VfsDlError(sqlite3_vfs* vfs, int size, char* out) {
    Root(vfs)->xDlError(Root(vfs), size, out);
}
void (*VfsDlSym(sqlite3_vfs* vfs, void* handle, const char* symbol))(void) {
    return Root(vfs)->xDlSym(Root(vfs), handle, symbol);
}
void VfsDlClose(sqlite3_vfs* vfs, void* handle) { Root(vfs)->xDlClose(Root(vfs), handle); }
int VfsRandomness(sqlite3_vfs* vfs, int size, char* out) {
    return Root(vfs)->xRandomness(Root(vfs), size, out);
}
int VfsSleep(sqlite3_vfs* vfs, int micro) { return Root(vfs)->xSleep(Root(vfs), micro); }
int VfsCurrentTime(sqlite3_vfs* vfs, double* out) {
    return Root(vfs)->xCurrentTime(Root(vfs), out);
}
int VfsGetLastError(sqlite3_vfs* vfs, int size, char* out) {
    return Root(vfs)->xGetLastError(Root(vfs), size, out);
}
int VfsCurrentTimeInt64(sqlite3_vfs* vfs, sqlite3_int64* out) {
    return Root(vfs)->xCurrentTimeInt64(Root(vfs), out);
}
int VfsSetSystemCall(sqlite3_vfs* vfs, const char* name, sqlite3_syscall_ptr call) {
    return Root(vfs)->xSetSystemCall(Root(vfs), name, call);
}
sqlite3_syscall_ptr VfsGetSystemCall(sqlite3_vfs* vfs, const char* name) {
    return Root(vfs)->xGetSystemCall(Root(vfs), name);
}
const char* VfsNextSystemCall(sqlite3_vfs* vfs, const char* name) {
    return Root(vfs)->xNextSystemCall(Root(vfs), name);
}

void Install(TSyncWaiting waiting) {
#ifdef __GLIBC__
    // What the storage engine allocates on a helper thread (the pages of a commit or a pack) is
    // kept in the one heap of the process: a heap of the helper's own would hold its peak beside
    // the main one's for the rest of the run.
    mallopt(M_ARENA_MAX, 1);
#endif
    // The engine's count of its own memory takes a lock on every allocation and release; nothing
    // here reads that count. Refused (and harmless) once the engine has been initialised.
    sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
    if (sqlite3_initialize() != SQLITE_OK)
        throw std::runtime_error("The storage engine cannot be initialised");
    sqlite3_vfs* root = sqlite3_vfs_find(nullptr);
    if (!root) throw std::runtime_error("The storage engine has no file layer");
    static sqlite3_vfs vfs{};
    vfs.iVersion = std::min(root->iVersion, 3);
    vfs.szOsFile = static_cast<int>(sizeof(TFile)) + root->szOsFile;
    vfs.mxPathname = root->mxPathname;
    vfs.zName = kVfsName;
    vfs.pAppData = root;
    vfs.xOpen = VfsOpen;
    vfs.xDelete = VfsDelete;
    vfs.xAccess = VfsAccess;
    vfs.xFullPathname = VfsFullPathname;
    vfs.xDlOpen = root->xDlOpen ? VfsDlOpen : nullptr;
    vfs.xDlError = root->xDlError ? VfsDlError : nullptr;
    vfs.xDlSym = root->xDlSym ? VfsDlSym : nullptr;
    vfs.xDlClose = root->xDlClose ? VfsDlClose : nullptr;
    vfs.xRandomness = VfsRandomness;
    vfs.xSleep = VfsSleep;
    vfs.xCurrentTime = VfsCurrentTime;
    vfs.xGetLastError = root->xGetLastError ? VfsGetLastError : nullptr;
    if (vfs.iVersion >= 2)
        vfs.xCurrentTimeInt64 = root->xCurrentTimeInt64 ? VfsCurrentTimeInt64 : nullptr;
    if (vfs.iVersion >= 3) {
        vfs.xSetSystemCall = root->xSetSystemCall ? VfsSetSystemCall : nullptr;
        vfs.xGetSystemCall = root->xGetSystemCall ? VfsGetSystemCall : nullptr;
        vfs.xNextSystemCall = root->xNextSystemCall ? VfsNextSystemCall : nullptr;
    }
    g_waiting = waiting;
    if (sqlite3_vfs_register(&vfs, 1) != SQLITE_OK)
        throw std::runtime_error("The storage engine refuses the file layer");
}

}  // namespace

void InstallSyncVfs(TSyncWaiting waiting) {
    static std::once_flag once;
    std::call_once(once, [&] { Install(waiting); });
}

TSyncCounts SyncCounts() { return {g_syncs.load(), g_handedOver.load()}; }

}  // namespace peltorn::db::detail
