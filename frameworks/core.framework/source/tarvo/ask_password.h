// The password prompt: "tarvo.AskPasswordInterface#1" objects ask the user,
// and "tarvo.AskPasswordMethod#1" (the table in tarvo/coreclienttables.h)
// holds the process-wide one. The host installs the console's at start.
#pragma once

#include "tarvo/coreclienttables.h"

namespace tarvo
{

inline constexpr const char* ASK_PASSWORD_CONSOLE_CLASS_ID = "net.tarvo.ask_password.console.AskPasswordConsole";

struct AskPasswordMethods
{
	static constexpr Int ASK_PASSWORD_FROM_USER = 0;

	// The word typed (one new reference; empty when nothing could be read);
	// an error only when the prompt could not be shown.
	using AskPasswordFromUserMethod = Result<String*> (*)(void* self, const String* prompt);
};

} // namespace tarvo
