// Connecting a token, and what connecting decides for the whole process.
#ifndef ZERB_SERVICES_DEVICE_CONNECT_H
#define ZERB_SERVICES_DEVICE_CONNECT_H

#include <atomic>
#include <cstdint>

// 1 once any token connected in this process accepted the configured external-authentication
// key; never cleared. The file services then use an application's sub-directory 0xDFEA when the
// token has one, and the cipher services run SM4 in software.
extern std::atomic<uint8_t> bQIRM;

#endif
