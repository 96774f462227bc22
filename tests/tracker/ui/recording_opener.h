// A URL opener that only records what it was asked to open.
#pragma once

#include <string>
#include <vector>

#include "tracker/app/update_check.h"

namespace sentaro::testing {

struct RecordingOpener : UrlOpener {
    bool open_with_default_app(const std::string& url) override {
        opened.push_back(url);
        return true;
    }
    bool open_in_new_browser_tab(const std::string& url) override {
        opened.push_back("tab " + url);
        return true;
    }
    std::vector<std::string> opened;
};

}  // namespace sentaro::testing
