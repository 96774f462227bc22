// Where Sentaro's dialogs open: centred on the screen, never off its top-left.
#pragma once

namespace sentaro {

struct DialogOrigin {
    int left = 0;
    int top = 0;
    bool operator==(const DialogOrigin&) const = default;
};

// left = max(0, (screen width - width) / 2) rounded down; top likewise.
DialogOrigin centred_dialog_origin(int screen_width, int screen_height, int width, int height);

}  // namespace sentaro
