# The library's settings: the values that the tokens in use and their callers expect. A build for
# real tokens sets them on the cmake command line (-DZERB_EXT_AUTH_KEY=...). The simulated token
# takes its factory keys from the same values. They are rendered into one generated header.

set(ZERB_EXT_AUTH_KEY "1DFF429B41367AA2" CACHE STRING
    "External-authentication key, 8 bytes as hexadecimal text")
set(ZERB_CARD_PIN_KEY_SHORT "g1ZcacbG" CACHE STRING
    "DES key (8 characters) of the PIN transformation for PINs of up to 8 characters")
set(ZERB_CARD_PIN_KEY_LONG "M3xzC8Es" CACHE STRING
    "DES key (8 characters) of the PIN transformation for longer PINs")
set(ZERB_ADMIN_PIN_VALUE "lrhkw" CACHE STRING
    "Built-in administrator PIN value that the PIN length rule lets through")
set(ZERB_ADMIN_PIN_KEY_FILL "0xA8" CACHE STRING
    "Fill byte of the administrator-key derivation")
set(ZERB_SENTINEL_PIN "05113333353337343237" CACHE STRING
    "Sentinel user PIN, 10 bytes as hexadecimal text, that asks the library to obtain the PIN")
set(ZERB_PINENTRY_PATH "/usr/bin/pinentry" CACHE FILEPATH
    "Absolute path of the pinentry program that shows the PIN prompt")
set(ZERB_MUTEX_PATH "/run/lock/RIZ_EVU_ZERB.lock" CACHE FILEPATH
    "Lock file of the machine-wide mutex that every process loading the library shares, in a directory of lock files that cleaners of temporary files leave alone")

# Turns hexadecimal text into a C initialiser list ("1DFF" -> "0x1D, 0xFF").
function(zerb_hex_to_initialiser hex expected_len out_var)
  string(LENGTH "${hex}" len)
  math(EXPR want "${expected_len} * 2")
  if(NOT len EQUAL want OR NOT hex MATCHES "^[0-9A-Fa-f]+$")
    message(FATAL_ERROR "setting value '${hex}' must be ${expected_len} bytes of hexadecimal text")
  endif()
  string(REGEX REPLACE "([0-9A-Fa-f][0-9A-Fa-f])" "0x\\1, " list "${hex}")
  string(REGEX REPLACE ", $" "" list "${list}")
  set(${out_var} "${list}" PARENT_SCOPE)
endfunction()

function(zerb_check_text value expected_len name)
  string(LENGTH "${value}" len)
  if(NOT len EQUAL expected_len OR value MATCHES "[\"\\\\]")
    message(FATAL_ERROR "${name} must be ${expected_len} characters without quotes or backslashes")
  endif()
endfunction()

zerb_hex_to_initialiser("${ZERB_EXT_AUTH_KEY}" 8 ZERB_EXT_AUTH_KEY_BYTES)
zerb_hex_to_initialiser("${ZERB_SENTINEL_PIN}" 10 ZERB_SENTINEL_PIN_BYTES)
zerb_check_text("${ZERB_CARD_PIN_KEY_SHORT}" 8 ZERB_CARD_PIN_KEY_SHORT)
zerb_check_text("${ZERB_CARD_PIN_KEY_LONG}" 8 ZERB_CARD_PIN_KEY_LONG)
if(ZERB_ADMIN_PIN_VALUE MATCHES "[\"\\\\]")
  message(FATAL_ERROR "ZERB_ADMIN_PIN_VALUE must not hold quotes or backslashes")
endif()
if(NOT IS_ABSOLUTE "${ZERB_PINENTRY_PATH}" OR ZERB_PINENTRY_PATH MATCHES "[\"\\\\]")
  message(FATAL_ERROR "ZERB_PINENTRY_PATH must be an absolute path")
endif()

if(NOT IS_ABSOLUTE "${ZERB_MUTEX_PATH}" OR ZERB_MUTEX_PATH MATCHES "[\"\\\\]")
  message(FATAL_ERROR "ZERB_MUTEX_PATH must be an absolute path")
endif()

set(ZERB_GENERATED_DIR ${CMAKE_BINARY_DIR}/generated)
configure_file(${CMAKE_CURRENT_LIST_DIR}/zerb_settings.h.in ${ZERB_GENERATED_DIR}/zerb_settings.h @ONLY)
