# The library's settings: the values that the tokens in use and their callers expect. A build for
# real tokens sets them on the cmake command line (-DZERB_EXT_AUTH_KEY=...). The simulated token
# takes its factory keys from the same values. They are rendered into one generated header. The
# paths are plain strings, so that a relative value is refused rather than resolved against the
# directory cmake runs in.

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
set(ZERB_PINENTRY_PATH "/usr/bin/pinentry" CACHE STRING
    "Absolute path of the pinentry program that shows the PIN prompt")
set(ZERB_MUTEX_PATH "/run/lock/RIZ_EVU_ZERB.lock" CACHE STRING
    "Lock file of the machine-wide mutex that every process loading the library shares, in a directory that cleaners of temporary files leave alone")

# Every setting is checked before it is rendered into the header, and a value that breaks its rule
# stops the configuration: nothing is cut, widened or resolved silently. Texts land in C string
# literals, so they hold printable ASCII without quotes or backslashes.
string(ASCII 1 zerb_first_control)
string(ASCII 31 zerb_last_control)
string(ASCII 127 zerb_delete)
set(ZERB_CONTROL_CHARACTERS "[${zerb_first_control}-${zerb_last_control}${zerb_delete}]")

function(zerb_refuse_setting name rule)
  message(FATAL_ERROR "setting ${name} must be ${rule}")
endfunction()

# Hexadecimal text of n bytes, as a C initialiser list ("1DFF" -> "0x1D, 0xFF").
function(zerb_hex_setting name n out_var)
  set(value "${${name}}")
  string(LENGTH "${value}" len)
  math(EXPR digits "${n} * 2")
  if(NOT len EQUAL digits OR NOT "${value}" MATCHES "^[0-9A-Fa-f]+$")
    zerb_refuse_setting(${name} "${n} bytes as ${digits} hexadecimal digits")
  endif()
  string(REGEX REPLACE "([0-9A-Fa-f][0-9A-Fa-f])" "0x\\1, " list "${value}")
  string(REGEX REPLACE ", $" "" list "${list}")
  set(${out_var} "${list}" PARENT_SCOPE)
endfunction()

# Text of min to max printable ASCII characters without quotes or backslashes.
function(zerb_text_setting name min max)
  set(value "${${name}}")
  string(LENGTH "${value}" len)
  if(min EQUAL max)
    set(count "${min} characters")
  else()
    set(count "${min} to ${max} characters")
  endif()
  if(len LESS min OR len GREATER max OR NOT "${value}" MATCHES "^[ -~]*$"
     OR "${value}" MATCHES "[\"\\\\]")
    zerb_refuse_setting(${name} "${count} of printable ASCII without quotes or backslashes")
  endif()
endfunction()

# An absolute path without control characters, quotes or backslashes.
function(zerb_path_setting name)
  set(value "${${name}}")
  if(NOT "${value}" MATCHES "^/" OR "${value}" MATCHES "${ZERB_CONTROL_CHARACTERS}"
     OR "${value}" MATCHES "[\"\\\\]")
    zerb_refuse_setting(${name} "an absolute path without control characters, quotes or backslashes")
  endif()
endfunction()

# One byte as 0x-prefixed hexadecimal of one or two digits, 0x00 to 0xFF.
function(zerb_byte_setting name)
  if(NOT "${${name}}" MATCHES "^0[xX][0-9A-Fa-f][0-9A-Fa-f]?$")
    zerb_refuse_setting(${name} "one byte as 0x-prefixed hexadecimal of one or two digits, 0x00 to 0xFF")
  endif()
endfunction()

zerb_hex_setting(ZERB_EXT_AUTH_KEY 8 ZERB_EXT_AUTH_KEY_BYTES)
zerb_hex_setting(ZERB_SENTINEL_PIN 10 ZERB_SENTINEL_PIN_BYTES)
# An all-zero sentinel would stand for an empty PIN.
if("${ZERB_SENTINEL_PIN}" MATCHES "^0+$")
  zerb_refuse_setting(ZERB_SENTINEL_PIN "a PIN that is not all zero")
endif()
zerb_text_setting(ZERB_CARD_PIN_KEY_SHORT 8 8)
zerb_text_setting(ZERB_CARD_PIN_KEY_LONG 8 8)
# The built-in administrator value goes into the PIN commands and the 16-byte administrator-key
# block whole: at most 16 characters, as any PIN the commands take.
zerb_text_setting(ZERB_ADMIN_PIN_VALUE 1 16)
zerb_byte_setting(ZERB_ADMIN_PIN_KEY_FILL)
zerb_path_setting(ZERB_PINENTRY_PATH)
zerb_path_setting(ZERB_MUTEX_PATH)

set(ZERB_GENERATED_DIR ${CMAKE_BINARY_DIR}/generated)
configure_file(${CMAKE_CURRENT_LIST_DIR}/zerb_settings.h.in ${ZERB_GENERATED_DIR}/zerb_settings.h @ONLY)
