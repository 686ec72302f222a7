// The file layer under every connection of the process. It is the storage engine's own, except
// for its syncs: a sync may wait for the disk a second and more (a checkpoint, the end of a pack,
// while other programs write much), and the windows would not repaint nor see the stop request
// all that time. Made on the thread that set the statement heartbeat, a sync is handed to a
// helper thread, and the caller calls the heartbeat while it waits for its end. The sync, its
// result and what is synced are exactly those of the engine's own; only the wait changes place.
#pragma once

#include <functional>

namespace peltorn::db::detail {

// The functions the layer asks: whether the calling thread should wait for its syncs calling
// the heartbeat, and how such a sync is run (on a helper thread while the caller calls the
// heartbeat; see RunCallingHeartbeat).
struct TSyncWaiting {
    bool (*Wanted)() = nullptr;
    void (*Run)(const std::function<void()>& work) = nullptr;
};

// Makes the layer the default one of the process, once; later calls do nothing. Raises
// std::runtime_error when the engine has no default layer to wrap or refuses the new one.
void InstallSyncVfs(TSyncWaiting waiting);

// The syncs made through the layer in this process, and those of them handed to the helper.
struct TSyncCounts {
    long long Syncs = 0;
    long long HandedOver = 0;
};
TSyncCounts SyncCounts();

}  // namespace peltorn::db::detail
