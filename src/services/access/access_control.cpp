// The PIN exports: verifying, changing and unblocking the PINs of an application, the PIN
// information, and clearing the process's PIN caches.
//
// The application record mirrors the PINs: the user's tries as the token reports them, the
// administrator's tries as this library counts them, and a changed flag for each PIN. A PIN
// command that fails for another reason than the PIN answers SAR_FAIL and changes neither the
// record nor a cache.
#include <cstring>

#include "services/pins/access_state.h"
#include "services/applications/app_records.h"
#include "services/applications/app_target.h"
#include "services/layout/card_steps.h"
#include "services/layout/layout.h"
#include "services/pins/pin_commands.h"
#include "services/pins/pin_rules.h"
#include "services/access/pin_verify.h"
#include "services/export_frame.h"
#include "skf.h"
#include "token/card_commands.h"
#include "token/log.h"
#include "token/zq_result.h"

namespace {

// Byte 9 of the card information decides whether SKF_VerifyPIN writes the record.
constexpr uint32_t kCardInfoNoWriteByte = 9;
static_assert(kCardInfoNoWriteByte < kCardInfoSize, "a byte of the card information");
constexpr uint8_t kCardInfoNoWrite = '9';

// The application record, read under the lock.
struct AppRecordSession {
  DEVHANDLE dev;
  uint16_t app_fid;
  uint32_t app_number;
  AppInfoRecord record;
  uint32_t length;
};

// What a PIN step answers, and whether the record is written back before that answer.
struct PinOutcome {
  ULONG code;
  bool save;
};

constexpr PinOutcome kPinFailed = {SAR_FAIL, false};

// Opens the application record under the lock: a handle without a device is refused, and so is
// one whose application's entry is free or holds another application now.
ULONG OpenAppRecord(const AppTarget &target, AppRecordSession *s) {
  if (target.dev == nullptr) return SAR_INVALIDHANDLEERR;
  const ULONG exists = AppTarget_Check(target, nullptr);
  if (exists != SAR_OK) return exists;
  s->dev = target.dev;
  s->app_fid = target.app_fid;
  s->app_number = target.number;
  return AppInfoRecord_Load(s->dev, s->app_fid, &s->record, &s->length) ? SAR_OK : SAR_FAIL;
}

ULONG SaveAppRecord(const AppRecordSession &s, const PinOutcome &outcome) {
  if (!outcome.save) return outcome.code;
  return AppInfoRecord_Save(s.dev, &s.record, s.length) ? outcome.code : SAR_FAIL;
}

ULONG RejectedCode(uint32_t tries) {
  return tries != 0 ? SAR_PIN_INCORRECT : SAR_PIN_LOCKED;
}

// The library counts the administrator's tries itself: one less for each rejection, never below
// 0, whatever the token reports.
PinOutcome AdminRejected(AppRecordSession *s, ULONG *pulRetryCount) {
  const int32_t remain = static_cast<int32_t>(Load32Le(s->record.AdminRemainRetry));
  const uint32_t left = remain > 0 ? static_cast<uint32_t>(remain - 1) : 0;
  Store32Le(s->record.AdminRemainRetry, left);
  *pulRetryCount = left;
  PinCache_Clear(AdminPinCache, s->app_number);
  return {RejectedCode(left), true};
}

void AdminAccepted(AppRecordSession *s, const char *pin) {
  Store32Le(s->record.AdminRemainRetry, Load32Le(s->record.AdminMaxRetry));
  PinCache_Store(AdminPinCache, s->dev, s->app_number, pin);
}

// The user's tries are those that the token reported.
PinOutcome UserRejected(AppRecordSession *s, uint32_t tries, ULONG *pulRetryCount) {
  *pulRetryCount = tries;
  Store32Le(s->record.UserRemainRetry, tries);
  PinCache_Clear(UserPinCache, s->app_number);
  return {RejectedCode(tries), true};
}

PinOutcome ChangeAdminPin(AppRecordSession *s, const char *old_pin, const char *new_pin,
                          ULONG *pulRetryCount) {
  uint32_t tries = 0;
  const int32_t r = ZQ_ChangeAdminPin(s->dev, old_pin, new_pin, &tries);
  if (r == kZqPinFail) return kPinFailed;
  if (r != 0) return AdminRejected(s, pulRetryCount);
  AdminAccepted(s, new_pin);
  Store32Le(s->record.AdminPinChanged, 1);
  return {SAR_OK, true};
}

PinOutcome ChangeUserPin(AppRecordSession *s, const char *old_pin, const char *new_pin,
                         ULONG *pulRetryCount) {
  uint32_t tries = 0;
  const int32_t r = ChangePin_User(s->dev, old_pin, new_pin, &tries);
  if (r == kZqPinFail) return kPinFailed;
  if (r != 0) return UserRejected(s, tries, pulRetryCount);
  Store32Le(s->record.UserRemainRetry, Load32Le(s->record.UserMaxRetry));
  Store32Le(s->record.UserPinChanged, 1);
  PinCache_Store(UserPinCache, s->dev, s->app_number, new_pin);
  return {SAR_OK, true};
}

ULONG ChangePinLocked(const AppTarget &target, ULONG type, const char *old_pin, const char *new_pin,
                      ULONG *pulRetryCount) {
  AppRecordSession s;
  const ULONG opened = OpenAppRecord(target, &s);
  if (opened != SAR_OK) return opened;
  const PinOutcome outcome = type == ADMIN_TYPE
                                 ? ChangeAdminPin(&s, old_pin, new_pin, pulRetryCount)
                                 : ChangeUserPin(&s, old_pin, new_pin, pulRetryCount);
  return SaveAppRecord(s, outcome);
}

PinOutcome VerifyAdminPin(AppRecordSession *s, const char *pin, ULONG *pulRetryCount) {
  uint32_t tries = 0;
  const int32_t r = ZQ_VerifyAdminPin(s->dev, pin, &tries);
  if (r == kZqPinFail) return kPinFailed;
  if (r != 0) return AdminRejected(s, pulRetryCount);
  AdminAccepted(s, pin);
  return {SAR_OK, true};
}

// A call that fails after the token rejected a PIN in the prompt loop still records the tries
// that the token reported for it.
PinOutcome VerifyUserPin(AppRecordSession *s, const char *pin, ULONG *pulRetryCount) {
  uint32_t tries = kTriesUnreported;
  const int32_t r = VerifyPin_Interactive(s->dev, pin, &tries);
  if (r == -2 && tries == kTriesUnreported) return kPinFailed;
  if (r == -2) {
    Store32Le(s->record.UserRemainRetry, tries);
    return {SAR_FAIL, true};
  }
  if (r != 0) return UserRejected(s, tries, pulRetryCount);
  // The caller's text is cached, the sentinel included.
  PinCache_Store(UserPinCache, s->dev, s->app_number, pin);
  const uint32_t max = Load32Le(s->record.UserMaxRetry);
  if (Load32Le(s->record.UserRemainRetry) == max) return {SAR_OK, false};
  Store32Le(s->record.UserRemainRetry, max);
  return {SAR_OK, true};
}

// After a verification the record is written unless byte 9 of the card information is '9'.
ULONG SaveAfterVerify(const AppRecordSession &s, const PinOutcome &outcome) {
  if (!outcome.save) return outcome.code;
  if (!CardStep_SelectEf(s.dev, kFidAppInfo)) return SAR_FAIL;
  uint8_t card_info[kCardInfoSize] = {};
  if (!ZQ_GetCardInfo(s.dev, Answer::Exactly(card_info, kCardInfoSize)).ok()) return SAR_FAIL;
  if (card_info[kCardInfoNoWriteByte] == kCardInfoNoWrite) return outcome.code;
  return AppInfoRecord_Write(s.dev, &s.record, s.length) ? outcome.code : SAR_FAIL;
}

ULONG VerifyPinLocked(const AppTarget &target, ULONG type, const char *pin, ULONG *pulRetryCount) {
  AppRecordSession s;
  const ULONG opened = OpenAppRecord(target, &s);
  if (opened != SAR_OK) return opened;
  PinOutcome outcome = {SAR_USER_TYPE_INVALID, false};
  if (type == ADMIN_TYPE) outcome = VerifyAdminPin(&s, pin, pulRetryCount);
  if (type == USER_TYPE) outcome = VerifyUserPin(&s, pin, pulRetryCount);
  return SaveAfterVerify(s, outcome);
}

ULONG UnblockPinLocked(const AppTarget &target, const char *admin_pin, const char *new_user_pin,
                       ULONG *pulRetryCount) {
  AppRecordSession s;
  const ULONG opened = OpenAppRecord(target, &s);
  if (opened != SAR_OK) return opened;
  uint32_t tries = 0;
  const int32_t r = ZQ_UnblockPin(s.dev, admin_pin, new_user_pin, &tries);
  if (r == kZqPinFail) return SAR_FAIL;
  if (r != 0) {
    *pulRetryCount = tries;
    Store32Le(s.record.AdminRemainRetry, tries);
    return SaveAppRecord(s, {SAR_PIN_INCORRECT, true});
  }
  Store32Le(s.record.AdminRemainRetry, Load32Le(s.record.AdminMaxRetry));
  Store32Le(s.record.UserRemainRetry, Load32Le(s.record.UserMaxRetry));
  Store32Le(s.record.UserPinChanged, 1);
  return SaveAppRecord(s, {SAR_OK, true});
}

ULONG GetPinInfoLocked(const AppTarget &target, ULONG type, ULONG *max, ULONG *remain,
                       BOOL *default_pin) {
  AppRecordSession s;
  const ULONG opened = OpenAppRecord(target, &s);
  if (opened != SAR_OK) return opened;
  const AppInfoRecord &r = s.record;
  const bool admin = type == ADMIN_TYPE;
  *max = Load32Le(admin ? r.AdminMaxRetry : r.UserMaxRetry);
  *remain = Load32Le(admin ? r.AdminRemainRetry : r.UserRemainRetry);
  *default_pin = Load32Le(admin ? r.AdminPinChanged : r.UserPinChanged) == 0 ? TRUE : FALSE;
  return SAR_OK;
}

// The length rule of a new PIN for SKF_ChangePIN: outside 6 to 16 characters an administrator
// PIN gives SAR_INVALIDPARAMERR unless it is the built-in value, a user PIN SAR_PIN_LEN_RANGE.
ULONG CheckNewPin(ULONG type, const char *new_pin) {
  if (type == ADMIN_TYPE) return AdminPinText_Passes(new_pin) ? SAR_OK : SAR_INVALIDPARAMERR;
  return PinText_LenInRange(new_pin) ? SAR_OK : SAR_PIN_LEN_RANGE;
}

}  // namespace

extern "C" ULONG SKF_ChangePIN(HAPPLICATION hApplication, ULONG ulPINType, LPSTR szOldPin,
                               LPSTR szNewPin, ULONG *pulRetryCount) {
  WriteLog("SKF_ChangePIN begin, type=%u", ulPINType);
  AppTarget target;
  if (!AppTarget_FromHandle(hApplication, &target)) return SAR_INVALIDHANDLEERR;
  if (szOldPin == nullptr || szNewPin == nullptr || pulRetryCount == nullptr) {
    return SAR_INVALIDPARAMERR;
  }
  if (szOldPin[0] == '\0' || szNewPin[0] == '\0') return SAR_PIN_INVALID;
  const ULONG rule = CheckNewPin(ulPINType, szNewPin);
  if (rule != SAR_OK) return rule;
  // The PIN commands take at most 16 characters.
  if (!PinText_FitsCommands(szOldPin)) return SAR_PIN_LEN_RANGE;
  const ULONG result = ExportFrame_Locked(
      [&] { return ChangePinLocked(target, ulPINType, szOldPin, szNewPin, pulRetryCount); });
  return WriteLogEnd("SKF_ChangePIN", result);
}

extern "C" ULONG SKF_GetPINInfo(HAPPLICATION hApplication, ULONG ulPINType, ULONG *pulMaxRetryCount,
                                ULONG *pulRemainRetryCount, BOOL *pbDefaultPin) {
  WriteLog("SKF_GetPINInfo begin, type=%u", ulPINType);
  if (pulMaxRetryCount == nullptr || pulRemainRetryCount == nullptr || pbDefaultPin == nullptr) {
    return SAR_INVALIDPARAMERR;
  }
  AppTarget target;
  if (!AppTarget_FromHandle(hApplication, &target)) return SAR_INVALIDHANDLEERR;
  return ExportFrame_Locked([&] {
    return GetPinInfoLocked(target, ulPINType, pulMaxRetryCount, pulRemainRetryCount, pbDefaultPin);
  });
}

extern "C" ULONG SKF_VerifyPIN(HAPPLICATION hApplication, ULONG ulPINType, LPSTR szPIN,
                               ULONG *pulRetryCount) {
  WriteLog("SKF_VerifyPIN begin, type=%u", ulPINType);
  AppTarget target;
  if (!AppTarget_FromHandle(hApplication, &target)) return SAR_INVALIDHANDLEERR;
  if (szPIN == nullptr || pulRetryCount == nullptr) return SAR_INVALIDPARAMERR;
  const bool admin_value = ulPINType == ADMIN_TYPE && AdminPin_IsBuiltIn(szPIN);
  if (!PinText_LenInRange(szPIN) && !admin_value) return SAR_PIN_LEN_RANGE;
  const ULONG result =
      ExportFrame_Locked([&] { return VerifyPinLocked(target, ulPINType, szPIN, pulRetryCount); });
  return WriteLogEnd("SKF_VerifyPIN", result);
}

extern "C" ULONG SKF_UnblockPIN(HAPPLICATION hApplication, LPSTR szAdminPIN, LPSTR szNewUserPIN,
                                ULONG *pulRetryCount) {
  WriteLog("SKF_UnblockPIN begin");
  AppTarget target;
  if (!AppTarget_FromHandle(hApplication, &target)) return SAR_INVALIDHANDLEERR;
  if (szAdminPIN == nullptr || szNewUserPIN == nullptr) return SAR_PIN_INVALID;
  if (pulRetryCount == nullptr) return SAR_INVALIDPARAMERR;
  if (!PinText_LenInRange(szNewUserPIN)) return SAR_PIN_LEN_RANGE;
  if (!AdminPinText_Passes(szAdminPIN)) return SAR_INVALIDPARAMERR;
  const ULONG result = ExportFrame_Locked(
      [&] { return UnblockPinLocked(target, szAdminPIN, szNewUserPIN, pulRetryCount); });
  return WriteLogEnd("SKF_UnblockPIN", result);
}

extern "C" ULONG SKF_ClearSecureState(HAPPLICATION) {
  // The caches take their own lock, so no slot is left holding part of a PIN.
  PinCache_ClearAll();
  return SAR_OK;
}
