#include "tracker/window/dialog_placement.h"

#include <algorithm>

namespace sentaro {

namespace {

int centred(int screen, int size) {
    // A dialog larger than the screen keeps its left or top edge on it; the
    // half is taken only of a non-negative difference, so it rounds down.
    return std::max(0, screen - size) / 2;
}

}  // namespace

DialogOrigin centred_dialog_origin(int screen_width, int screen_height, int width, int height) {
    return {centred(screen_width, width), centred(screen_height, height)};
}

}  // namespace sentaro
