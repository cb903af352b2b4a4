// The two shared maps that another component (a cryptographic service provider) creates:
// PinMap, through which it and the library share the user PIN last verified, and KeyInfoMap, its
// key-information area, which the library invalidates. Both are opened for each access and never
// created; a missing map is reported in the result only.
#ifndef ZERB_SERVICES_PINS_SHARED_MAPS_H
#define ZERB_SERVICES_PINS_SHARED_MAPS_H

#include <cstddef>
#include <cstdint>

constexpr char kPinMapName[] = "/VOBRUCSP";
constexpr char kKeyInfoMapName[] = "/TolvadSM2KEY";
constexpr size_t kPinMapLen = 32;         // a PIN of at most 31 characters and its NUL
constexpr size_t kKeyInfoMapLen = 36480;  // the bytes the library invalidates

// Copies the map's PIN with its NUL into out. Returns 0; -1 when the map holds no PIN (first byte
// 0, or no NUL within its first 32 bytes); -2 when the map is missing or not usable.
int32_t GetPin_FromMap(char out[kPinMapLen]);

// Writes pin (at most 31 characters) with its NUL at offset 0 and zeroes the rest of the first
// 32 bytes. Returns 0, or -1 when the map is missing or not usable or the PIN does not fit.
int32_t SetPin_ToMap(const char *pin);

// Zeroes the first 32 bytes. Returns 0, or -1 when the map is missing or not usable.
int32_t ClearPin_ToMap();

// Zeroes the first 36480 bytes of KeyInfoMap, then sets bytes 0 to 7 to 0xFF. Returns 0, or -1
// when the map is missing or not usable.
int32_t ClearKeyInfo_ToMap();

#endif
