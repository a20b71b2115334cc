// The errors of the kernel start, the module search and the module libraries,
// carried as kind and message text: the start prints their text and the
// tests read it, whether or not the error objects are up.
// The errors of the ordered initialisation and the method binding are in
// kernelerrors.h beside it.
#pragma once

#include "implementation/errors/kernelerrors.h"
#include "tarvo/apibase.h"

namespace tarvo
{

struct KernelError
{
	static constexpr Int MESSAGE_CAPACITY = 8192;

	KERNELERROR _kind = KERNELERROR::NONE;
	// The number of errors an aggregated error holds.
	Int _count = 0;
	char _message[MESSAGE_CAPACITY]{};

	Bool IsSet() const { return _kind != KERNELERROR::NONE; }
	const char* GetText() const { return _message; }
	void Clear();
	// Sets kind and message (printf-style); a message cut to fit stays terminated.
	// An error without a message.
	void Set(KERNELERROR kind);
	void Set(KERNELERROR kind, const char* format, ...) __attribute__((format(printf, 3, 4)));
	// The message, followed by the Url's text in parentheses when one is given.
	void SetWithUrl(KERNELERROR kind, const char* message, const char* urlText);
	// Adds another error to an aggregated one (made by the first call).
	void Aggregate(const KernelError& error);
};

} // namespace tarvo
