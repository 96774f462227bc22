#include "platform/simconnect_client.h"

namespace nimbulon::platform {

// SimConnect exists only on Windows; here the MSFS path reports the client
// layer as missing and the rest of the tracker runs without it.
std::unique_ptr<SimConnectClient> load_simconnect_client() {
    return nullptr;
}

}  // namespace nimbulon::platform
