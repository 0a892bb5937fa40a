// The form as text on the controlling terminal (/dev/tty): a numbered list of the visible
// fields and single-letter commands for the buttons.
#pragma once

#include "setup/ConnectionForm.h"

namespace qn {

enum class TFormResult : uint8_t { Ok, Cancel, NoTerminal };

// RunTerminalForm: shows Form on TerminalPath until the user chooses OK or Cancel (the end of
// input counts as Cancel); NoTerminal when the terminal cannot be opened.
TFormResult RunTerminalForm(TRedshiftConnectionForm &Form, const char *TerminalPath = "/dev/tty");

}  // namespace qn

namespace qn {
// ShowOnTerminal: RunTerminalForm on the controlling terminal.
inline TFormResult ShowOnTerminal(TRedshiftConnectionForm &Form) { return RunTerminalForm(Form); }
}  // namespace qn
