// The PIN prompt and the retry message boxes, shown by the pinentry program.
//
// The prompt is one pinentry session: the caption, the greeting, the label and the two buttons,
// then the PIN dialog until the user enters an acceptable PIN or gives up. An entry of fewer than
// 4 characters, or with a character outside 0-9, A-Z, a-z (a 17th character among them), is
// answered in the same session with an error text and a new PIN dialog. Each message box is a
// session of its own. No pinentry program, no display or terminal, or any other failure counts as
// a dialog that cannot be shown. Everything runs on the calling thread and waits for the user; the
// caller holds the machine-wide mutex throughout.
#ifndef ZERB_SERVICES_PIN_PROMPT_H
#define ZERB_SERVICES_PIN_PROMPT_H

#include <cstdint>

// The longest PIN that the prompt takes.
constexpr uint32_t kPromptPinMax = 16;

// Asks the user for the PIN. Returns 0 with the PIN and its NUL copied to out (at least 32 bytes),
// or -1 when the user cancelled or the prompt cannot be shown. The caller wipes out.
int32_t GetPin_FromDlg(char *out);

// The message for a PIN rejected with tries (1 or more) left, with OK and Cancel. True when the
// user chose OK (prompt again); false for Cancel or a box that cannot be shown.
bool ShowRetryMessage(uint32_t tries);

// The message for a blocked PIN, with OK only.
void ShowBlockedMessage();

#endif
