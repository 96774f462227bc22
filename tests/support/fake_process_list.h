// A process list set by the test, counting the listings.
#pragma once

#include <mutex>
#include <vector>

#include "platform/process_list.h"

namespace nimbulon::platform {

class FakeProcessList final : public ProcessList {
  public:
    std::vector<ProcessInfo> processes() override {
        std::lock_guard lock(mutex);
        ++calls;
        return list;
    }
    void set(std::vector<ProcessInfo> l) {
        std::lock_guard lock(mutex);
        list = std::move(l);
    }
    std::mutex mutex;
    std::vector<ProcessInfo> list;
    int calls = 0;
};

}  // namespace nimbulon::platform
