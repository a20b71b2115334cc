/*
 * Reports an object's text as critical output at the caller's line and file, then breaks into the
 * debugger if that is enabled.
 */
#include "tarvo/coreobjectinterfaces.h"
#include "tarvo/debugoutput.h"
#include "tarvo/entity.h"
#include "tarvo/objectbase.h"
#include "tarvo/string.h"
#include "tarvo/stringoutput.h"

TARVO_TRANSLATION_UNIT(tarvo::coreFrameworkModule)

namespace tarvo
{

namespace
{

// "tarvo.Object#1": ToString is its first method.
constexpr Int TO_STRING = 0;
using ToStringMethod = String*& (*)(void* self, String*& out, const FormatStatement* const* format);

} // namespace

void StopWithObjectText(void* object, Int line, const char* file)
{
	// Stays null for a null object or when no call is made; the location is then still reported,
	// with an empty message.
	String* text = nullptr;
	if (object)
		CallObjectMethod<ToStringMethod>(object, objectDeclaration, TO_STRING, text, static_cast<const FormatStatement* const*>(nullptr));
	if (text)
	{
		DebugOutputString(OUTPUT_CRITICAL | OUTPUT_WITHLOCATION, text, line, file);
		// ToString handed over a reference, which is dropped only after the output has used the
		// text.
		ReleaseStringRef(text);
	}
	else
		DebugOutput(OUTPUT_CRITICAL | OUTPUT_WITHLOCATION, "", line, file);
	BreakIntoDebuggerIfEnabled();
}

} // namespace tarvo
