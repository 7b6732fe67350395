// The capture's JACK side, for the device list of SoundCapture_PortAudio.cpp.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/capture/SoundCapture.h"

// A JACK device's name: the driver's, then the client's, as PortAudio's JACK host named them.
inline constexpr const char* JackCapturePrefix = "JACK Audio Connection Kit: ";

// The clients with audio outputs (what can be captured), the player's own left out; none when
// no server runs (none is started).
std::vector<std::string> JackCaptureClients(const std::string& server);
// Captures the client's outputs at the server's rate (another raises ESoundCapture). The handler
// gets 50 ms buffers on a thread of the capture; `lost` is called there once if the server ends.
std::unique_ptr<TCaptureSession> StartJackCapture(const std::string& server, const std::string& client,
                                                  const TSoundCaptureFormat& format, TBufferFilled handler,
                                                  TCaptureLost lost);
