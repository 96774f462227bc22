// Vistaro, the moving map: its map server and the desktop or browser window.
#include "map/app/vistaro_app.h"

int main() {
    vistaro::app::run_vistaro();
}
