#include "support/RunBeside.h"

#include <condition_variable>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>

namespace peltorn::support {

void RunBeside(const std::function<void()>& work, std::chrono::milliseconds interval,
               const std::function<void()>& tick) {
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    std::exception_ptr failure;
    std::thread helper;
    try {
        helper = std::thread([&] {
            try {
                work();
            } catch (...) {
                failure = std::current_exception();
            }
            std::lock_guard<std::mutex> lock(mutex);
            done = true;
            finished.notify_one();
        });
    } catch (const std::system_error&) {
        work();  // no helper thread to be had: run here
        return;
    }
    std::exception_ptr tickFailure;
    {
        std::unique_lock<std::mutex> lock(mutex);
        while (!finished.wait_for(lock, interval, [&] { return done; })) {
            if (tickFailure) continue;
            lock.unlock();
            try {
                tick();
            } catch (...) {
                tickFailure = std::current_exception();
            }
            lock.lock();
        }
    }
    helper.join();
    if (failure) std::rethrow_exception(failure);
    if (tickFailure) std::rethrow_exception(tickFailure);
}

}  // namespace peltorn::support
