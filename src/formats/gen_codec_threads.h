// gen_codec_threads.h - the thread-count setting of the buffer codecs (the
// compressed and the encrypted buffers each keep one).
#pragma once

#include "os/gen_os.h"

#include <atomic>

namespace gen_codec {

// A count set by the host, 0 for one thread per online processor; read and
// written atomically, so any thread may use it.
class ThreadSetting {
public:
    static constexpr int kMax = 256;
    void set(int count) { count_.store(count, std::memory_order_relaxed); }
    // The count in force, from 1 to kMax.
    int get() const
    {
        int n = count_.load(std::memory_order_relaxed);
        if (n == 0)
            n = gen_os::online_processors();
        return n < 1 ? 1 : n < kMax ? n : kMax;
    }
private:
    std::atomic<int> count_{0};
};

}  // namespace gen_codec
