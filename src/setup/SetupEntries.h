// The bodies of the setup library's exported entry points; none lets an exception out.
#pragma once

#include <functional>
#include <odbcinst.h>
#include <sql.h>

#include "setup/TerminalForm.h"

namespace qn {

// TShowForm: how an interactive call shows the form (the terminal form by default).
using TShowForm = std::function<TFormResult(TRedshiftConnectionForm &Form)>;

// SetupConfigDSN: adds (1), configures (2) or removes (3) a data source of Driver from the
// attribute list (keyword=value strings, the list ended by an empty one). A null Parent is a
// silent call. False, with an installer error posted, when the request cannot be carried
// out, is refused, or the user cancels.
BOOL SetupConfigDSN(HWND Parent, WORD Request, const SQLWCHAR *Driver, const SQLWCHAR *Attributes,
                    const TShowForm &Show = ShowOnTerminal);

// SetupConfigConnection: the login prompt: shows InConnectionString in login mode; on OK,
// when the result is shorter than BufferLength, copies it with a terminator and returns TRUE.
BOOL SetupConfigConnection(HWND Parent, const SQLWCHAR *InConnectionString, SQLWCHAR *OutConnectionString,
                           SQLSMALLINT BufferLength, SQLSMALLINT *OutLength, const TShowForm &Show = ShowOnTerminal);

}  // namespace qn
